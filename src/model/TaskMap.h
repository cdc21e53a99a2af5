// The account's tasks: unique by id, and by project.
#pragma once
#include "model/Task.h"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

namespace Kestrion {

namespace TaskIndex {
struct ById {};
struct ByProject {};
} // namespace TaskIndex

class TaskMap
    : public boost::multi_index_container<
          Task, boost::multi_index::indexed_by<
                    boost::multi_index::hashed_unique<boost::multi_index::tag<TaskIndex::ById>,
                                                      boost::multi_index::member<Task, uint32_t, &Task::id>>,
                    boost::multi_index::hashed_non_unique<
                        boost::multi_index::tag<TaskIndex::ByProject>,
                        boost::multi_index::member<Task, uint32_t, &Task::project>>>> {};

} // namespace Kestrion
