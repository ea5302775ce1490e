// The call log's side of the binding (CallLogBinding.cpp): the wrapped
// operations record into calllog::CallLog::instance().
#pragma once

#include <string_view>

namespace calllog {

// Whether a report asks the library for its text (ErrorText, where the
// library offers it). Off while the log is closed: the tester then makes no
// call beyond its handlers'.
void askErrorText(bool on);

// "ErrorText" where the loaded library offers it, empty otherwise.
std::string_view errorTextOperation();

}  // namespace calllog
