#include "TestPki.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace testing_service {
namespace {

void check(int result, const char* what)
{
    if (result != 0)
        throw std::runtime_error(std::string("test certificates: ") + what + " failed: " + std::to_string(result));
}

struct Rng {
    Rng()
    {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        static const char personal[] = "kestrion-test-pki";
        check(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                    reinterpret_cast<const unsigned char*>(personal), sizeof personal - 1),
              "seeding");
    }
    ~Rng()
    {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
};

struct Key {
    explicit Key(Rng& rng)
    {
        mbedtls_pk_init(&pk);
        check(mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), "key set-up");
        check(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk), mbedtls_ctr_drbg_random, &rng.drbg),
              "key generation");
    }
    ~Key() { mbedtls_pk_free(&pk); }
    std::string pem()
    {
        std::vector<unsigned char> buffer(4096);
        check(mbedtls_pk_write_key_pem(&pk, buffer.data(), buffer.size()), "key PEM");
        return reinterpret_cast<const char*>(buffer.data());
    }
    mbedtls_pk_context pk;
};

std::string certificate(Rng& rng, Key& subject, Key& issuer, const std::string& subjectName,
                        const std::string& issuerName, bool ca, int serialNumber)
{
    mbedtls_x509write_cert writer;
    mbedtls_x509write_crt_init(&writer);
    mbedtls_mpi serial;
    mbedtls_mpi_init(&serial);
    std::vector<unsigned char> buffer(4096);
    try {
        mbedtls_x509write_crt_set_version(&writer, MBEDTLS_X509_CRT_VERSION_3);
        mbedtls_x509write_crt_set_md_alg(&writer, MBEDTLS_MD_SHA256);
        mbedtls_x509write_crt_set_subject_key(&writer, &subject.pk);
        mbedtls_x509write_crt_set_issuer_key(&writer, &issuer.pk);
        check(mbedtls_x509write_crt_set_subject_name(&writer, subjectName.c_str()), "subject name");
        check(mbedtls_x509write_crt_set_issuer_name(&writer, issuerName.c_str()), "issuer name");
        check(mbedtls_mpi_lset(&serial, serialNumber), "serial");
        check(mbedtls_x509write_crt_set_serial(&writer, &serial), "serial");
        check(mbedtls_x509write_crt_set_validity(&writer, "20200101000000", "20491231235959"), "validity");
        check(mbedtls_x509write_crt_set_basic_constraints(&writer, ca ? 1 : 0, -1), "basic constraints");
        check(mbedtls_x509write_crt_set_subject_key_identifier(&writer), "key identifier");
        check(mbedtls_x509write_crt_set_authority_key_identifier(&writer), "authority identifier");
        if (ca) {
            check(
                mbedtls_x509write_crt_set_key_usage(&writer, MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN),
                "key usage");
        } else {
            check(mbedtls_x509write_crt_set_key_usage(&writer, MBEDTLS_X509_KU_DIGITAL_SIGNATURE), "key usage");
            // subjectAltName: IP 127.0.0.1 and DNS "localhost".
            static const unsigned char san[] = {0x30, 0x11, 0x87, 0x04, 0x7f, 0x00, 0x00, 0x01, 0x82, 0x09,
                                                'l',  'o',  'c',  'a',  'l',  'h',  'o',  's',  't'};
            check(mbedtls_x509write_crt_set_extension(&writer, MBEDTLS_OID_SUBJECT_ALT_NAME,
                                                      MBEDTLS_OID_SIZE(MBEDTLS_OID_SUBJECT_ALT_NAME), 0, san,
                                                      sizeof san),
                  "subject alternative name");
        }
        check(mbedtls_x509write_crt_pem(&writer, buffer.data(), buffer.size(), mbedtls_ctr_drbg_random, &rng.drbg),
              "certificate PEM");
    } catch (...) {
        mbedtls_mpi_free(&serial);
        mbedtls_x509write_crt_free(&writer);
        throw;
    }
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&writer);
    return reinterpret_cast<const char*>(buffer.data());
}

} // namespace

TestPki TestPki::Generate(const std::string& caName)
{
    Rng rng;
    Key caKey(rng);
    Key serverKey(rng);
    const std::string caSubject = "CN=" + caName + ",O=Kestrion Tests";
    TestPki pki;
    pki.caPem = certificate(rng, caKey, caKey, caSubject, caSubject, true, 1);
    pki.serverCertPem = certificate(rng, serverKey, caKey, "CN=127.0.0.1,O=Kestrion Tests", caSubject, false, 2);
    pki.serverKeyPem = serverKey.pem();
    return pki;
}

void TestPki::writeCa(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << caPem;
    if (!out) throw std::runtime_error("cannot write " + path);
}

} // namespace testing_service
