/*
 * Assembles what a session starts with: program, arguments, directory and environment. The
 * constructor takes over the given environment, chooses the program from it where none was passed,
 * and then sets the terminal's own variables. The default shell and language are probed once and
 * kept for the life of the process, so later system changes go unnoticed.
 */
#include "ShellConfiguration.h"

#include <locale.h>
#include <unistd.h>

#include <cstring>

#include "Platform/Bundle.h"
#include "Platform/Folders.h"

extern char **environ;

namespace vesk {

const std::string &defaultShell() {
    static const std::string shell = [] {
        if (access("/bin/zsh", X_OK) == 0) return std::string("/bin/zsh");
        // The account's shell counts only as an absolute path to something this process may
        // execute; an empty entry falls through to /bin/sh.
        if (auto account = Folders::currentUserAccount();
            account && account->shell.starts_with('/') && access(account->shell.c_str(), X_OK) == 0)
            return account->shell;
        return std::string("/bin/sh");
    }();
    return shell;
}

const std::string &defaultLanguage() {
    static const std::string language = [] {
        // newlocale returns null when the locale is not installed. The probe does not change the
        // process's locale and is freed at once.
        if (locale_t probe = newlocale(LC_ALL_MASK, "en_US.UTF-8", nullptr)) {
            freelocale(probe);
            return std::string("en_US.UTF-8");
        }
        return std::string("C.UTF-8");
    }();
    return language;
}

ShellConfiguration::Environment currentEnvironment() {
    ShellConfiguration::Environment environment;
    for (char **entry = environ; entry && *entry; ++entry) {
        const char *equals = std::strchr(*entry, '=');
        if (!equals) continue;
        // Splits at the first equals sign, so "A=b=c" gives key "A" and value "b=c". For a
        // repeated key the first entry wins.
        environment.try_emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)), equals + 1);
    }
    return environment;
}

ShellConfiguration::ShellConfiguration(std::optional<std::string> executable, std::vector<std::string> arguments,
                                       std::string directory, Environment environment)
    : ShellConfiguration(std::move(executable), std::move(arguments), std::move(directory), std::move(environment),
                         Bundle::main()) {}

ShellConfiguration::ShellConfiguration(std::optional<std::string> executable, std::vector<std::string> arguments,
                                       std::string directory, Environment environment, const Bundle &bundle)
    : arguments(std::move(arguments)), directory(std::move(directory)), environment(std::move(environment)) {
    // The lookup uses the member, because the parameter of the same name has already been moved
    // from.
    if (executable) {
        this->executable = std::move(*executable);
    } else if (auto shell = this->environment.find("SHELL"); shell != this->environment.end()) {
        this->executable = shell->second;
    } else {
        this->executable = defaultShell();
    }
    this->environment["TERM"] = "xterm-256color";
    this->environment["COLORTERM"] = "truecolor";
    this->environment["TERM_PROGRAM"] = "Vesk";
    this->environment["TERM_PROGRAM_VERSION"] = bundle.infoString("CFBundleShortVersionString").value_or("development");
    // Unlike the assignments above, which replace inherited values, this keeps a LANG that the
    // caller supplied.
    this->environment.try_emplace("LANG", defaultLanguage());
}

} // namespace vesk
