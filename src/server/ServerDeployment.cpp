#include "server/ServerDeployment.h"

#include "settings/SystemConfigStore.h"

namespace Kestrion::ServerDeployment {
namespace {

// The RSA private key (pass-phrase protected) that seals provisioning files and the enterprise profile.
const char* const kBuiltInProvisioningKey = "-----BEGIN RSA PRIVATE KEY-----\n"
                                            "Proc-Type: 4,ENCRYPTED\n"
                                            "DEK-Info: AES-256-CBC,E3CE3A5BF546E42A094CC7200FB3A93B\n"
                                            "\n"
                                            "N2D22Pt1eOGHCPr0hIG7A7P3ZOg4A1tAkN918xrAjw69mNYWyfCVNgDGZCCjiQYy\n"
                                            "luLeOKzD9EVjiKHGjdZtiWd6eUnNJoP0Pf4mKxc8y5ACgLXLbuRf8Xau2SPq9Ms/\n"
                                            "VcCbND5d02JlhNiHSf8XIHUpxmaDDYLu1PlX9FneSA1ieen9l4dE5m4MK3p9eePd\n"
                                            "5FuxW5celAPEZOvzTMqolW1pqk1Twb2ZmAFB2Uf8JkuP0hDOFFlec1rQCrvmJgPt\n"
                                            "FVpDGHswG+Vxt3/TBym2u3a9HRjzBCjLARuK8TIabwLHtx9U0IUnSXjdCLmxjUpf\n"
                                            "Lf4l2ACusG63phJl97xvDc31LisngJo9vVyUdRhyPRf5zXrA3axK7CK8+NV947ya\n"
                                            "5/i6ZzT1S0aJw57jYTU3X3v/AcVPAxeBJ2QFs99z/2GIaBHyDlHFKPufDmGP9sMC\n"
                                            "eyFdupthuHwDeNgHGWfPn+WVsEVj76UFSTC0XxXBoNqbA2+b5qE0dW1+e6ME5jXG\n"
                                            "vbO5NfeqnC46MENQL6/RQWyW5yFar1aH+zWH/zwZoYgIYXGPLdzcBhX/5ekzFVkH\n"
                                            "ARDvoQWsy+Tsc6Pq0jF1FGj4zn8Wqrc5iJVJJ/0epVNcuVYScMQAFqSmNYdBjVqd\n"
                                            "bq2PXLgMdtWlgoNJq3dBRpmbtov3XKNB9h0xyH6qSAgxeC/TWNXrErG328qk+9/j\n"
                                            "lAulyqNTr0/SivRm7F20Vnp9VDM4DMCPfxx4sAgMimK4yI1v9wK4smqZJWqxTamP\n"
                                            "t+FuBQA/0xwKhRDaIymis/g9WCMrGD7Nc0+VU2kutfLf9LF17FuE2YYZxKTLXspO\n"
                                            "oJAV9mure0/Pws/xo1zXFVi1yxzOdg9LskpIXsm8w9QhBw0bxZGjuwOGc5SycsUJ\n"
                                            "Fea+g3j26LUjVQRe1IEjp2m2twbN0i4fC2uaySnL/MN//MpGUeivJ1aPjZeN/SnF\n"
                                            "BoHoMfmKpMmZ7nmPGHxIkg+auC7pyHyI+UloKa94gTbSeS9I4xn9plxinqOX82eF\n"
                                            "bt7k0sp2Hn07lam2TtHg/i1QjYVIF5BfB+jCSuzK1WJsEW4i+mz8WY7XdiHlGqka\n"
                                            "U0mmi5nQL3IzmSYK0ITWWV8q8+metnWyHSJOPNC0CdiIKrR4zMhu21rh1Cjn2jDi\n"
                                            "aS5gS7hEH9AvyjiFW1oGJf/LnsGMzs3IbPkIUxIhCZ4jQGvdCTHQSEbzvBHno2/Z\n"
                                            "3yx09fM1XXNzDxT2M5PNNQ6qHwoohO0CHrJfPXSqz0GCGciB1Uf8nw3ozYJob3Lr\n"
                                            "FJ3HwZAjZtF4+kfEU+PO0OlEUrQpVSFhqiSwVBhK6eAiZfcqQW0NIlNmLKx4zcO2\n"
                                            "wlf+j0TINaygATeA63X6P4KSN48eHo8tVuUkOMxYG+6SdiC7AOkAQNTq7Z2cUOFZ\n"
                                            "xSpcfEAD9x02eKBEw1aF6AViD4ONPMIfKDglNNEfrtc9Xw4gECYZIh3Ji4RG2+FE\n"
                                            "ZNB8qresRoy4BKLf+Tfk9uSZXqmC3/gxPbx38DkrFdU2rlhoI9wXFYP/Norzl5c4\n"
                                            "/ZQvoPF7w2tzD1YrEd5Ax3l2a/EVw2yqG6zp/fGsowK6KXW5Z/z91lpfmMqhaJMY\n"
                                            "-----END RSA PRIVATE KEY-----\n";

} // namespace

std::string InstallationSetting(const char* key, const char* fallback)
{
    auto& store = Configuration::SystemConfigStore::Instance();
    if (store.HasValue(key)) return store.GetValue(key).value;
    return fallback;
}

std::string ApplicationToken() { return InstallationSetting(kApplicationTokenSetting, "kR7vQ2xN9pLm4TzW8sYb1A"); }
std::string ApplicationSecret()
{
    return InstallationSetting(kApplicationSecretSetting, "h3Jq9XvT2mLp8RzW5nYc7BfK1dGs4QaE6uVo0iNx_Zk");
}
std::string OpenIdClientId() { return InstallationSetting(kOpenIdClientIdSetting, "kestrion-desktop"); }
std::string OpenIdClientSecret()
{
    return InstallationSetting(kOpenIdClientSecretSetting, "Wm4zQp7Lx2Vb9Nc5Rt8Ys3Kd6Hf1Ga0J");
}

std::string ProvisioningKey() { return InstallationSetting(kProvisioningKeySetting, kBuiltInProvisioningKey); }
std::string ProvisioningPassphrase()
{
    return InstallationSetting(kProvisioningPassphraseSetting, "9qIqnJgvv4aPFFfRlJ8xNKZ8");
}

} // namespace Kestrion::ServerDeployment
