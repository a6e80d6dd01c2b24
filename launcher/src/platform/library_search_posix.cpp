// Where libraries come from on posix: the dynamic loader's own rules; nothing to change.
#include "platform/platform.h"

namespace platform {

void load_libraries_from_system_folder() {}

}  // namespace platform
