// Organisation terminology for the catalogue's scoped placeholders ("%|1$:project|" prints the organisation's
// word for "project"). Words come from scopes: the current scope ("desk", "field", "desk_and_field", chosen from
// the organisation features), type scopes named after project types ("project", "work_order", "work_break") and
// integration scopes made from each integration's labels.
//
// The scopes are an immutable snapshot swapped atomically, so formatting on any thread is safe while the
// configuration notice re-selects them on another.
#pragma once
#include <cstddef>
#include <iosfwd>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Language {

// The scopes of one argument: first the integration scope, then the type scope. Either may be empty.
struct ScopePair {
    std::string integration;
    std::string type;
};

// Modifier words by number, numbered from 0 in order of first registration.
class ModifierRegistry {
public:
    static ModifierRegistry& instance();
    std::size_t idOf(const std::string& word);
    // The word, or null when the number is not registered. Words are never removed, so the pointer stays valid.
    const std::string* nameOf(std::size_t id) const;
    std::size_t size() const;

private:
    ModifierRegistry() = default;
    struct State;
    State& state() const;
};

// Stores the number of the word into the variable on first use.
void registerModifier(std::optional<std::size_t>& id, const char* word);

// The modifier word the stream carries (internal adjustment, precision = its number), or null.
const std::string* modifierOfStream(const std::ostream& stream);
bool streamHasModifier(std::size_t id, const std::ostream& stream);

// "%|N$:word|" -> "%|N$_0.<number of word>|"; words are ASCII letters and ".", case-sensitive.
std::string rewriteScopedPlaceholders(const std::string& text);

// The term for the key from scope first, then second, then the current scope; the key itself when none has it.
std::string lookupTerm(const std::string& key, const std::string& first, const std::string& second);

// What the catalogue needs of the backend while it runs (installed by the backend, removed when it stops).
class TerminologySource {
public:
    virtual ~TerminologySource() = default;
    virtual bool HasOrganizationFeature(const std::string& feature) const = 0;
    // Integration name -> its "labels" map.
    virtual std::map<std::string, std::map<std::string, std::string>> GetIntegrationLabels() const = 0;
    // The integration and type of the cached project with that id; nullopt when it is not cached (or empty).
    virtual std::optional<ScopePair> GetProjectScopes(uint32_t projectId) const = 0;
    // The project id of the cached task with that id; 0 when it is not cached.
    virtual uint32_t GetTaskProjectId(uint32_t taskId) const = 0;
};
void SetTerminologySource(std::shared_ptr<const TerminologySource> source);
std::shared_ptr<const TerminologySource> GetTerminologySource();

// Builds the static scopes from catalogue entries 1-15, selects the current scope and follows
// Kestrion::ConfigurationChanged. Runs once, on first use of the scopes.
void init_static_scopes();
// Chooses the current scope from the organisation features and refreshes the integration scopes.
void selectCurrentScope();
void applyIntegrationScopes();
std::string currentScopeName();
// A copy of one scope (empty when there is none).
std::map<std::string, std::string> scopeWords(const std::string& name);

// The scope pairs of record arguments, looked up in the backend's cache where the record lacks them.
ScopePair projectScopes(uint32_t id, const std::string& integration, const std::string& type);
ScopePair taskScopes(uint32_t id, uint32_t projectId);

} // namespace Language
