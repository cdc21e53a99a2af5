#include "core/Language/Terminology.h"

#include "core/RankedMutex.h"
#include "core/Language/Catalogue.h"
#include "core/Notifications.h"

#include <cctype>
#include <deque>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <vector>

namespace Language {

// ---- modifiers ----

struct ModifierRegistry::State {
    mutable Kestrion::RankedMutex<> mutex{Kestrion::LockRank::TerminologyModifiers};
    std::map<std::string, std::size_t> ids;
    std::deque<std::string> modifiers_by_id; // a deque keeps the words in place as it grows
};

ModifierRegistry& ModifierRegistry::instance()
{
    static ModifierRegistry registry;
    return registry;
}

ModifierRegistry::State& ModifierRegistry::state() const
{
    static State state;
    return state;
}

std::size_t ModifierRegistry::idOf(const std::string& word)
{
    State& s = state();
    {
        Kestrion::LockGuard lock(s.mutex);
        if (auto it = s.ids.find(word); it != s.ids.end()) {
            return it->second;
        }
    }
    Kestrion::LockGuard lock(s.mutex);
    auto [it, inserted] = s.ids.emplace(word, s.modifiers_by_id.size());
    if (inserted) {
        s.modifiers_by_id.push_back(word);
    }
    return it->second;
}

const std::string* ModifierRegistry::nameOf(std::size_t id) const
{
    const State& s = state();
    Kestrion::LockGuard lock(s.mutex);
    return id < s.modifiers_by_id.size() ? &s.modifiers_by_id[id] : nullptr;
}

std::size_t ModifierRegistry::size() const
{
    const State& s = state();
    Kestrion::LockGuard lock(s.mutex);
    return s.modifiers_by_id.size();
}

void registerModifier(std::optional<std::size_t>& id, const char* word)
{
    if (!id) {
        id = ModifierRegistry::instance().idOf(word);
    }
}

const std::string* modifierOfStream(const std::ostream& stream)
{
    if ((stream.flags() & std::ios_base::adjustfield) != std::ios_base::internal || stream.precision() < 0) {
        return nullptr;
    }
    return ModifierRegistry::instance().nameOf(static_cast<std::size_t>(stream.precision()));
}

bool streamHasModifier(std::size_t id, const std::ostream& stream)
{
    return (stream.flags() & std::ios_base::adjustfield) == std::ios_base::internal && stream.precision() >= 0 &&
        static_cast<std::size_t>(stream.precision()) == id;
}

std::string rewriteScopedPlaceholders(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "$:") == 0) {
            std::size_t end = i + 2;
            while (end < text.size() && (std::isalpha(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
                ++end;
            }
            if (end > i + 2 && end < text.size() && text[end] == '|') {
                out += "$_0.";
                out += std::to_string(ModifierRegistry::instance().idOf(text.substr(i + 2, end - i - 2)));
                i = end;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// ---- scopes ----

namespace {

using Scope = std::map<std::string, std::string>;

struct Snapshot {
    std::map<std::string, Scope> scopes;
    std::string current;
};

// Function-local, so the state is ready whenever the first caller comes, static initialisation included.
struct State {
    Kestrion::RankedMutex<> snapshotMutex{Kestrion::LockRank::TerminologySnapshot}; // guards the pointer only; snapshots are immutable
    Kestrion::RankedMutex<> writerMutex{Kestrion::LockRank::TerminologyWriter}; // serialises the writers that build a new snapshot
    std::shared_ptr<const Snapshot> published = std::make_shared<Snapshot>();
    std::once_flag staticScopesOnce;
    Kestrion::RankedMutex<> sourceMutex{Kestrion::LockRank::TerminologySource};
    std::shared_ptr<const TerminologySource> source;
};

State& state()
{
    static State instance;
    return instance;
}

std::shared_ptr<const Snapshot> snapshot()
{
    Kestrion::LockGuard lock(state().snapshotMutex);
    return state().published;
}

void publish(std::shared_ptr<const Snapshot> next)
{
    Kestrion::LockGuard lock(state().snapshotMutex);
    state().published = std::move(next);
}

std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

const std::string* findIn(const Snapshot& s, const std::string& scopeName, const std::string& key, bool& keyCapitalised)
{
    auto scope = s.scopes.find(scopeName);
    if (scope == s.scopes.end()) {
        return nullptr;
    }
    keyCapitalised = !key.empty() && key[0] >= 'A' && key[0] <= 'Z';
    auto word = scope->second.find(keyCapitalised ? lowerAscii(key) : key);
    return word == scope->second.end() ? nullptr : &word->second;
}

void selectCurrentScopeLocked();

void buildStaticScopes()
{
    Kestrion::LockGuard lock(state().writerMutex);
    auto next = std::make_shared<Snapshot>(*snapshot());
    using Words = std::vector<std::pair<const char*, const StaticString*>>;
    auto fill = [&next](const std::string& name, const Words& words) {
        Scope& scope = next->scopes[name];
        for (const auto& [key, entry] : words) {
            scope.emplace(lowerAscii(key), entry->c_str()); // a key already there keeps its word
        }
    };
    const Words desk = {{"project", &ProjectWord},
                        {"projects", &ProjectsWord},
                        {"task", &ToDoWord},
                        {"tasks", &ToDosWord},
                        {"project.short", &ProjectWord}};
    const Words field = {{"project", &WorkOrderWord},
                         {"projects", &WorkOrdersWord},
                         {"task", &JobWord},
                         {"tasks", &JobsWord},
                         {"project.short", &WorkOrderWord}};
    fill("desk", desk);
    fill("field", field);
    fill("desk_and_field",
         {{"project", &ProjectWorkOrderWord},
          {"projects", &ProjectsWorkOrdersWord},
          {"task", &ToDoJobWord},
          {"tasks", &ToDosJobsWord},
          {"project.short", &ProjectWOWord}});
    fill("project", desk);
    fill("work_order", field);
    fill("work_break", {{"project", &WorkBreakWord}, {"projects", &WorkBreaksWord}, {"project.short", &WorkBreakWord}});
    publish(std::move(next));
    selectCurrentScopeLocked();
}

void ensureStaticScopes()
{
    std::call_once(state().staticScopesOnce, [] {
        buildStaticScopes();
        // Dropped on purpose: the catalogue follows the configuration for the life of the process.
        Kestrion::ConfigurationChanged.subscribe(&selectCurrentScope);
    });
}

void applyIntegrationScopesTo(Snapshot& next, const TerminologySource* source)
{
    if (source == nullptr) {
        return;
    }
    for (auto& [name, labels] : source->GetIntegrationLabels()) {
        next.scopes[name] = labels;
    }
}

// Caller holds the writer mutex.
void selectCurrentScopeLocked()
{
    const auto source = GetTerminologySource();
    const bool projects = source && source->HasOrganizationFeature("projects");
    const bool workOrders = source && source->HasOrganizationFeature("work_orders");
    auto next = std::make_shared<Snapshot>(*snapshot());
    next->current = projects && workOrders ? "desk_and_field" : workOrders ? "field" : "desk";
    applyIntegrationScopesTo(*next, source.get());
    publish(std::move(next));
}

} // namespace

void SetTerminologySource(std::shared_ptr<const TerminologySource> source)
{
    {
        Kestrion::LockGuard lock(state().sourceMutex);
        state().source = std::move(source);
    }
    // The backend installs its source before it can report configuration changes, so the scopes (and their
    // subscription) are in place before any notification could need them.
    ensureStaticScopes();
}

std::shared_ptr<const TerminologySource> GetTerminologySource()
{
    Kestrion::LockGuard lock(state().sourceMutex);
    return state().source;
}

void init_static_scopes() { ensureStaticScopes(); }

void selectCurrentScope()
{
    ensureStaticScopes();
    Kestrion::LockGuard lock(state().writerMutex);
    selectCurrentScopeLocked();
}

void applyIntegrationScopes()
{
    ensureStaticScopes();
    Kestrion::LockGuard lock(state().writerMutex);
    auto next = std::make_shared<Snapshot>(*snapshot());
    applyIntegrationScopesTo(*next, GetTerminologySource().get());
    publish(std::move(next));
}

std::string currentScopeName()
{
    ensureStaticScopes();
    return snapshot()->current;
}

std::map<std::string, std::string> scopeWords(const std::string& name)
{
    ensureStaticScopes();
    const auto s = snapshot();
    auto it = s->scopes.find(name);
    return it == s->scopes.end() ? Scope() : it->second;
}

std::string lookupTerm(const std::string& key, const std::string& first, const std::string& second)
{
    ensureStaticScopes();
    const auto s = snapshot();
    for (const std::string* name : {&first, &second, &s->current}) {
        if (name->empty()) {
            continue;
        }
        bool capitalised = false;
        if (const std::string* word = findIn(*s, *name, key, capitalised)) {
            return capitalised ? *word : lowerAscii(*word);
        }
    }
    return key;
}

ScopePair projectScopes(uint32_t id, const std::string& integration, const std::string& type)
{
    if (id == 0) {
        return {};
    }
    if (type.empty()) {
        const auto source = GetTerminologySource();
        if (!source) {
            return {};
        }
        return source->GetProjectScopes(id).value_or(ScopePair{});
    }
    return {integration, type};
}

ScopePair taskScopes(uint32_t id, uint32_t projectId)
{
    const auto source = GetTerminologySource();
    if (!source) {
        return {};
    }
    if (projectId == 0 && id != 0) {
        projectId = source->GetTaskProjectId(id);
    }
    if (projectId == 0) {
        return {};
    }
    return source->GetProjectScopes(projectId).value_or(ScopePair{});
}

} // namespace Language
