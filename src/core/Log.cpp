// Placeholder so the tree builds; the full log replaces it.
#include "core/Log.h"

#include <iostream>

std::atomic<int> Log::threshold_{1};

Log::Record::Record(int level_, const char* function_, const char* file_, int line_, const std::stringstream& message_,
                    const std::exception* exception_)
    : level(level_), function(function_), file(file_), line(line_), threadId(0), message(message_.str()),
      exception(exception_)
{
}

void Log::Write(const Record& record) { std::cout << record.file << ":" << record.line << " " << record.message << "\n"; }
void Log::SetLevel(int level) { threshold_ = level; }
int Log::GetLevel() { return threshold_; }
