// The error report that Load sends about a damaged or recovered storage file. The error-report component
// installs its own maker at start-up; until then reports are logged and count as not delivered, so damaged
// files stay set aside.
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace Kestrion {

class StorageReport {
public:
    enum Classification : int { ProgramError = 0, SecurityError = 6 };

    virtual ~StorageReport();
    virtual void SetClassification(int classification) = 0;
    // Appends the text and a line end.
    virtual void AppendLine(const std::string& text) = 0;
    // Takes a copy of the storage file at once, to travel under the display name.
    virtual void Attach(const std::string& displayName, const std::string& storageName) = 0;
    // True when the report reached the service with every attached file.
    virtual bool Send() = 0;

    using Maker = std::function<std::unique_ptr<StorageReport>()>;
    // A new report of classification ProgramError; the installed maker's, else the logging one.
    static std::unique_ptr<StorageReport> Create();
    // An empty maker restores the logging one.
    static void SetMaker(Maker maker);
};

} // namespace Kestrion
