#include "RotatingTokens.h"

#include <thread>

namespace testing_service {

RotatingTokens::RotatingTokens(FakeService& service) : RotatingTokens(service, Options()) {}

RotatingTokens::RotatingTokens(FakeService& service, Options options) : options_(options)
{
    service.on("POST", "/oauth/token", [this](const RecordedRequest& request) { return answer(request); });
}

Reply RotatingTokens::answer(const RecordedRequest& request)
{
    if (options_.delay.count() > 0) std::this_thread::sleep_for(options_.delay); // a slow token endpoint
    RecordedRequest form;
    form.query = request.body;
    const std::string presented = form.queryParameter("refresh_token");
    std::lock_guard<std::mutex> lock(mutex_);
    if (revoked_ || presented != "refresh-" + std::to_string(generation_)) {
        ++refused_;
        revoked_ = true;
        return Reply::Json(400, R"({"error":"invalid_grant"})");
    }
    ++generation_;
    const std::string n = std::to_string(generation_);
    return Reply::Json(200, R"({"access_token":"access-)" + n + R"(","refresh_token":"refresh-)" + n +
                                R"(","expires_in":")" + std::to_string(options_.expiresIn) + R"("})");
}

int RotatingTokens::granted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_ - 1;
}

int RotatingTokens::refused() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

bool RotatingTokens::grantAlive() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !revoked_;
}

} // namespace testing_service
