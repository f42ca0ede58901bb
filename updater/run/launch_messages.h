#pragma once

#include <QString>

namespace updater {

// A start through the shell succeeded when its result is above 32.
inline constexpr int kShellExecuteSuccessAbove = 32;
// Caption of the box that explains a failed start.
inline constexpr char16_t kLaunchProblemCaption[] = u"Problem";

// The German explanation of a failed start for the shell's result code.
QString launchErrorText(int code);

} // namespace updater
