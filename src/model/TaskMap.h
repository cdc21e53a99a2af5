// The account's tasks: unique by id, and by project.
#pragma once
#include "model/Task.h"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <functional>
#include <vector>

namespace Kestrion {

namespace TaskIndex {
struct ById {};
struct ByProject {};
} // namespace TaskIndex

class TaskMap
    : public boost::multi_index_container<
          Task,
          boost::multi_index::indexed_by<
              boost::multi_index::hashed_unique<boost::multi_index::tag<TaskIndex::ById>,
                                                boost::multi_index::member<Task, uint32_t, &Task::id>>,
              boost::multi_index::hashed_non_unique<boost::multi_index::tag<TaskIndex::ByProject>,
                                                    boost::multi_index::member<Task, uint32_t, &Task::project>>>> {
public:
    // The tasks of one project; valid while the map is not changed.
    std::vector<std::reference_wrapper<const Task>> tasksForProject(uint32_t projectId) const
    {
        std::vector<std::reference_wrapper<const Task>> result;
        const auto range = get<TaskIndex::ByProject>().equal_range(projectId);
        for (auto it = range.first; it != range.second; ++it) {
            result.emplace_back(*it);
        }
        return result;
    }
};

// The list is not empty and does not begin with the empty task.
inline bool hasRealTask(const std::vector<std::reference_wrapper<const Task>>& tasks)
{
    return !tasks.empty() && tasks.front().get().id != Task().id;
}

} // namespace Kestrion
