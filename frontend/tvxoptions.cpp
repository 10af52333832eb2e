#include "tvxoptions.h"

#include <cstdio>
#include <string>

namespace tvx {

void add_song_options(CLI::App& app, SongOptions& o) {
    for (const SongOptionInfo& info : song_option_table()) {
        std::string names = std::string("--") + info.name;
        if (info.short_name) names = std::string("-") + info.short_name + "," + names;
        const std::string help = info.help ? info.help : platform_help();
        if (info.flag) {
            CLI::Option* flag = app.add_flag(names, o.*info.flag, help);
            if (help.empty()) flag->group("");
            continue;
        }
        CLI::Option* option = info.text ? app.add_option(names, o.*info.text, help)
                                        : app.add_option(names, o.*info.number, help);
        option->type_name(info.value_name)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
}

namespace {

int tell_usage_error(const CLI::App& app, const std::string& what) {
    // The subcommand in use, if the parse got that far, has the help.
    std::string help = app.get_name();
    for (const CLI::App* sub : app.get_subcommands()) help += " " + sub->get_name();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", app.get_name().c_str(), what.c_str(),
                 help.c_str());
    return USAGE_STATUS;
}

}  // namespace

int run_commands(CLI::App& app, int argc, char** argv, const CommandResult& outcome) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return tell_usage_error(app, e.what());
    }
    if (!outcome.usage.empty()) return tell_usage_error(app, outcome.usage);
    return outcome.status;
}

}  // namespace tvx
