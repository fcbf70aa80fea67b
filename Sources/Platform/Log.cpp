#include "Log.h"

#include <syslog.h>

#include <mutex>

#include "Bundle.h"

namespace vesk {

namespace {

// openlog keeps the pointer it is given, so the ident must outlive every later call.
constexpr char ident[] = "org.vesk.Vesk";
static_assert(std::string_view(ident) == Bundle::baseIdentifier);

} // namespace

void Log::write(int priority, std::string_view message) const {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(ident, LOG_PID, LOG_USER); });
    syslog(priority, "%s: %.*s", category_.c_str(), static_cast<int>(message.size()), message.data());
}

void Log::error(std::string_view message) const { write(LOG_ERR, message); }
void Log::info(std::string_view message) const { write(LOG_INFO, message); }
void Log::debug(std::string_view message) const { write(LOG_DEBUG, message); }

} // namespace vesk
