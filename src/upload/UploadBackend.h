// What the uploader needs of the backend controller: the outcomes that settle its caches and totals, and the
// sign-in side of authentication recovery. The backend controller implements it and installs itself while it
// lives; the uploader reaches it only through Installed().
#pragma once
#include "model/OperationStatus.h"

#include <cstdint>
#include <exception>

namespace Kestrion {

struct ActivityData;
struct Task;

class UploadBackend {
public:
    // Outcomes of RefreshCredentials.
    enum RefreshResult : int { NothingToRenew = 0, Renewed = 1, NoToken = 2, RenewalFailed = 3, Rejected = 4 };

    // The installed backend; null when none is installed.
    static UploadBackend* Installed();
    // Removing another backend than the installed one does nothing.
    static void Install(UploadBackend* backend);
    static void Uninstall(UploadBackend* backend);

    virtual ~UploadBackend() = default;

    // A record was refused with 401: logs the audit line and asks the uploader to recover.
    virtual void AuthenticationFailure() = 0;
    // Recovery found the sign-in unusable: stops tracking and signs out (which stops the uploader).
    virtual void AuthenticationFailureLogOut() = 0;

    // Renews the held token through the token endpoint when due (or when forced); never throws.
    virtual int RefreshCredentials(bool forced) = 0;
    // Asks the server to validate the held token; throws the server client's errors
    // (Exception::UnauthorizedError for a refused token).
    virtual void ValidateToken() = 0;
    // The held token has expired.
    virtual bool IsTokenExpired() = 0;

    // A queued block was accepted or rejected by the server.
    virtual void ApplyActivity(const ActivityData& block, OperationStatus status) = 0;
    // The server's answer to a queued task completion or deletion: the returned task, or the empty task and
    // the refusal.
    virtual void updateTaskCompletion(uint32_t taskId, const Task& task, std::exception_ptr error) = 0;
    virtual void updateTaskDeletion(uint32_t taskId, const Task& task, std::exception_ptr error) = 0;
    // The signed-in user's id, 0 for nobody (the user of error reports when the settings name none).
    virtual uint32_t SignedInUserId() { return 0; }
};

} // namespace Kestrion
