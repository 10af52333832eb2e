/*
 * Ties the command line to CLI11 and turns what comes of it into messages and an exit status.
 * Subcommands call the add functions while they are set up, handing over storage that the parser
 * fills later. run_commands then parses, which runs the chosen subcommand's callback, and reads
 * the outcome left there. For input, max_input_bytes turns the --max-input text into a cap, and
 * read_midi reads under it and returns a reason or an empty string.
 */
#include "tvxoptions.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "tvxconv.h"
#include "tvxinput.h"
#include "tvxnumber.h"
#include "tvxprintf.h"

namespace tvx {

void add_song_options(CLI::App& app, song::SongOptions& o) {
    for (const song::SongOptionInfo& info : song::song_option_table()) {
        std::string names = std::string("--") + info.name;
        // CLI11 takes all names of an option as one comma-separated string, such as
        // "-p,--platform".
        if (info.short_name) names = std::string("-") + info.short_name + "," + names;
        const std::string help = song::option_help(info);
        if (info.flag) {
            CLI::Option* flag = app.add_flag(names, o.*info.flag, help);
            // An empty group keeps the flag out of the help while the parser still accepts it.
            if (info.hidden()) flag->group("");
            continue;
        }
        CLI::Option* option = info.text ? app.add_option(names, o.*info.text, help)
                                        : app.add_option(names, o.*info.number, help);
        // TakeLast lets a later value replace an earlier one; by default CLI11 refuses a
        // single-value option given twice.
        option->type_name(info.value_name)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
}

void add_part_options(CLI::App& app, song::PartOptions& o) {
    app.add_option("--from", o.from, song::FROM_HELP)
        ->type_name("BAR[:BEAT]")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--until", o.until, song::UNTIL_HELP)
        ->type_name("BAR[:BEAT]")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

namespace {

int tell_usage_error(const CLI::App& app, const std::string& what) {
    // The subcommand in use, if the parse got that far, has the help.
    std::string help = app.get_name();
    // Without a filter, get_subcommands lists those met in the parse, so the hint becomes, say,
    // "tonvex render --help".
    for (const CLI::App* sub : app.get_subcommands()) help += " " + sub->get_name();
    std::fflush(stdout);
    // A usage error may quote a file name: escaped like every failure line.
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", app.get_name().c_str(),
                 format::printable(what).c_str(), help.c_str());
    return USAGE_STATUS;
}

// The words CLI11 found no place for, named as GNU tools name them.
std::string unexpected(const CLI::App& app) {
    std::vector<std::string> left = app.remaining();
    for (const CLI::App* sub : app.get_subcommands())
        for (const std::string& w : sub->remaining()) left.push_back(w);
    if (left.empty()) return {};
    const std::string& w = left.front();
    // "--foo=3" is named as "--foo"; without "=", find gives npos and substr keeps the whole word.
    // A lone "-" counts as an argument.
    if (w.size() > 1 && w[0] == '-') return "unknown option " + w.substr(0, w.find('='));
    return "unexpected argument '" + w + "'";
}

// A first word that is no subcommand: the subcommands it begins, else
// those that share its first two letters (a typo further on).
std::string unknown_command(const CLI::App& app, const std::string& word) {
    std::vector<std::string> names;
    // The empty filter lists every registered subcommand, needed here as nothing has been parsed
    // yet.
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    for (const std::string& n : names)
        if (n == word) return {};
    std::vector<std::string> near;
    for (const std::string& n : names)
        if (n.compare(0, word.size(), word) == 0) near.push_back(n);
    // "rendr" begins no command, but its "re" brings up render and report. A single letter that
    // begins none gets the full list instead.
    if (near.empty() && word.size() >= 2)
        for (const std::string& n : names)
            if (n.compare(0, 2, word, 0, 2) == 0) near.push_back(n);
    std::string what = "unknown command '" + word + "'";
    if (near.empty()) {
        what += "; the commands are";
        for (size_t i = 0; i < names.size(); i++) what += (i ? ", " : " ") + names[i];
        return what;
    }
    what += "; did you mean";
    for (size_t i = 0; i < near.size(); i++) what += (i == 0 ? " " : i + 1 == near.size() ? " or " : ", ") + near[i];
    return what + "?";
}

}  // namespace

int run_commands(CLI::App& app, int argc, char** argv, const CommandResult& outcome) {
    // Done before the parse, so that a mistyped command gets suggestions rather than the parser's
    // own error. A leading option such as --version goes straight to the parser.
    if (argc > 1 && argv[1][0] != '-')
        if (std::string what = unknown_command(app, argv[1]); !what.empty()) return tell_usage_error(app, what);
    try {
        // The exceptions for help, version, extras and required options all derive from
        // ParseError, so their handlers must stay above the general one. For help and version,
        // exit prints the text and gives 0.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError& e) {
        std::string what = unexpected(app);
        return tell_usage_error(app, what.empty() ? e.what() : what);
    } catch (const CLI::RequiredError& e) {
        // The parser checks what is required before what it did not expect;
        // an unknown option explains a missing file better.
        std::string what = unexpected(app);
        return tell_usage_error(app, what.empty() ? e.what() : what);
    } catch (const CLI::ParseError& e) {
        return tell_usage_error(app, e.what());
    }
    // A usage error left by the callback is told in the same form as the parser's own;
    // outcome.status is then not looked at.
    if (!outcome.usage.empty()) return tell_usage_error(app, outcome.usage);
    return outcome.status;
}

}  // namespace tvx

namespace tvx {

namespace {
constexpr uint64_t MB = uint64_t{1} << 20;
// Rounded down, so that the largest number accepted, times MB, cannot pass LONGEST_INPUT.
constexpr uint32_t MAX_INPUT_MB = static_cast<uint32_t>(engine::LONGEST_INPUT / MB);
}  // namespace

void add_max_input_option(CLI::App& app, std::optional<std::string>& megabytes) {
    app.add_option("--max-input", megabytes,
                   "read at most MB megabytes of input (default " + std::to_string(io::DEFAULT_INPUT_CAP / MB) + ")")
        ->type_name("MB");
}

std::optional<uint64_t> max_input_bytes(const std::optional<std::string>& megabytes) {
    if (!megabytes) return io::DEFAULT_INPUT_CAP;
    std::optional<uint32_t> n = song::whole_number(*megabytes, 1, MAX_INPUT_MB, 4);
    if (!n) return std::nullopt;
    // Widened before the multiplication: in 32 bits, 4096 times MB would wrap to 0.
    return uint64_t{*n} * MB;
}

std::string max_input_misfit(const std::string& megabytes) {
    return "--max-input takes a number of megabytes from 1 to " + std::to_string(MAX_INPUT_MB) + ", not '" + megabytes +
           "'";
}

std::string read_midi(io::Input& input, const std::string& path, uint64_t cap) {
    if (path == "-")
        input.adopt(stdin);
    else if (io::Status opened = input.open(path); !opened)
        return opened.reason();
    if (io::Status read = input.read_all(cap); !read) return read_failure(read, cap);
    return song::refused_input(input.bytes());
}

std::string read_failure(const io::Status& status, uint64_t cap) {
    if (status.error() != io::TOO_LARGE) return status.reason();
    return "larger than the input limit of " + std::to_string(cap / MB) + " MB (raise it with --max-input)";
}

}  // namespace tvx
