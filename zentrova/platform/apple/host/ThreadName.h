#pragma once

#include <string>

namespace zentrova {

// The name of the calling thread for log lines, first rule that applies: "main" on the main
// thread; "OperationQueue: " + the name of the operation queue running the code, when it has one;
// "DispatchQueue: " + the label of that operation queue's underlying queue, when it has one; else
// the label of the dispatch queue running the code ("" outside any queue); the thread's description
// when that label is not UTF-8.
std::string currentThreadName();

} // namespace zentrova
