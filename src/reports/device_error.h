// The device-error box: shown over the middle of the screen when the printer refuses
// output. It names the device and the fault ("Printer out of paper" for a full disk,
// "Printer off-line" for any other fault) and waits for one of the letters R, A, F, I
// (either case); other keys beep. The covered screen is put back afterwards.
#pragma once
#include <functional>

namespace talloway {

enum class DeviceErrorAnswer { Retry, Abort, Fail, Ignore };

// The fault line for an errno.
const char* printer_fault_text(int os_error);

// Shows the box and returns the answer.
DeviceErrorAnswer device_error_box(int os_error);

// What the printer calls on a fault; the box by default. The batch commands, which
// have no screen, install their own. Returns the previous one.
using DeviceErrorPrompt = std::function<DeviceErrorAnswer(int os_error)>;
DeviceErrorPrompt set_device_error_prompt(DeviceErrorPrompt prompt);
DeviceErrorAnswer ask_device_error(int os_error);

}  // namespace talloway
