// Writes rowpack's manual page and its bash and zsh completions from the
// command line that main() parses (app.h) and the help text it prints
// (help.h), so that a command or option added there appears in all three:
//   rowpack_docgen man|bash|zsh OUTPUT

#include <rowpack/version.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/output_format.h"

namespace {

using namespace rowpack_tool;

// Every command of `app`, in the order they were added.
std::vector<const CLI::App*> commandsOf(const CLI::App& app) {
    // With a filter, CLI11 lists the commands declared on `app`; without one it returns those met
    // while parsing, which would be none here because main() parses nothing.
    return app.get_subcommands([](const CLI::App*) { return true; });
}

// The help text of the command `name`, if help.cpp has it.
const CommandHelp* helpOf(const std::string& name) {
    for (const CommandHelp& c : kCommandHelp)
        if (name == c.name) return &c;
    // Null is an expected answer: manPage() then prints the footer that the command carries in the
    // CLI11 tree.
    return nullptr;
}

// A flag is an option that can stand without a value. This decides whether a value name is printed
// in the manual and whether a value is completed in either shell.
bool isFlag(const CLI::Option* o) { return o->get_items_expected_min() == 0; }

// The option's names as typed: "-o", "--output-dir".
std::vector<std::string> namesOf(const CLI::Option* o) {
    // CLI11 keeps names without their dashes, so they are put back here. Short names come first,
    // and bashCompletion() relies on this fixed order when it compares options by their joined
    // names.
    std::vector<std::string> names;
    for (const std::string& s : o->get_snames()) names.push_back("-" + s);
    for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
    return names;
}

// The options of `app` that are not positional, --help included.
std::vector<const CLI::Option*> optionsOf(const CLI::App& app) {
    // An option that also has a positional name is left out here; usageOf() shows it among the
    // command's arguments instead.
    std::vector<const CLI::Option*> options;
    for (const CLI::Option* o : app.get_options())
        if (!o->get_positional()) options.push_back(o);
    return options;
}

// What a value of an option completes to: a directory, a file, one of
// `words`, or nothing.
struct Value {
    // The default covers a value that cannot be listed, such as a number: it completes to nothing.
    enum class Kind { None, Dir, File, Words } kind = Kind::None;
    std::string words;  // space-separated
    // Lets bashCompletion() see that an option completes alike after several commands, and so
    // write one reply for them.
    bool operator==(const Value& o) const { return kind == o.kind && words == o.words; }
};

// The value of `o`, an option of `command`: --format the formats that
// command writes, --fill its words.
Value valueOf(const CLI::App& command, const CLI::Option* o) {
    Value v;
    // check_lname() takes the name without dashes. The two options with fixed words are tested
    // before the type name, so whatever type they declare does not matter.
    if (o->check_lname("format")) {
        // Only encode is limited to TIFF; for a --format on another command, or on the program
        // itself, the formats decode can write are offered.
        const std::vector<OutputFormat> formats =
            command.get_name() == kCommandHelp[kEncode].name
                ? std::vector<OutputFormat>{OutputFormat::Tiff}
                : decodeFormats();
        v.kind = Value::Kind::Words;
        for (OutputFormat f : formats)
            v.words += std::string(v.words.empty() ? "" : " ") + formatName(f);
    } else if (o->check_lname("fill")) {
        v.kind = Value::Kind::Words;
        for (const char* w : kFillWords) v.words += std::string(v.words.empty() ? "" : " ") + w;
    } else if (o->get_type_name() == "DIR") {
        // The type names are compared exactly, so an option declared with another spelling than
        // DIR or FILE gets no path completion.
        v.kind = Value::Kind::Dir;
    } else if (o->get_type_name() == "FILE") {
        v.kind = Value::Kind::File;
    }
    return v;
}

// ---- The manual page ---------------------------------------------------------

// `text` for roff: backslashes and hyphens escaped, no line starting with a
// control character.
std::string roff(const std::string& text) {
    std::string out;
    // The first character counts as a line start, since callers often put the result on a line of
    // its own. Where it lands in mid-line, the guard is harmless: \& prints nothing and has no
    // width.
    bool lineStart = true;
    for (char c : text) {
        // A line starting with a dot or an apostrophe would be read as a request and vanish from
        // the page. For example, ".tif" becomes "\&.tif".
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        // Backslashes are escaped too, so pass plain text only: markup such as \fB must be added
        // around the result, or it would be printed literally.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

// `text` as paragraphs: its blank lines start new ones.
std::string paragraphs(const std::string& text) {
    std::string out = ".PP\n";
    std::istringstream in(text);
    // getline() drops the newline, so a blank line arrives empty and becomes a request, while
    // other lines are escaped one at a time. "a\n\nb" gives .PP, a, .PP, b, each on its own line.
    for (std::string line; std::getline(in, line);)
        out += line.empty() ? ".PP\n" : roff(line) + "\n";
    return out;
}

// One .TP entry per option: the line after the request is the tag, and what follows is the
// indented text. The tag must therefore stay on a single line.
std::string manOptions(const CLI::App& app) {
    std::string out;
    for (const CLI::Option* o : optionsOf(app)) {
        std::string names;
        // The font changes are added outside roff(), which would escape them. An option -o, --out
        // of type FILE becomes \fB\-o\fR, \fB\-\-out\fR \fIFILE\fR.
        for (const std::string& n : namesOf(o))
            names += (names.empty() ? "" : ", ") + ("\\fB" + roff(n) + "\\fR");
        if (!isFlag(o)) names += " \\fI" + roff(o->get_type_name()) + "\\fR";
        std::string about = o->get_description();
        if (!o->get_default_str().empty()) about += " (default " + o->get_default_str() + ")";
        out += ".TP\n" + names + "\n" + roff(about) + "\n";
    }
    return out;
}

// Builds the argument part of a usage line in plain text; callers pass it through roff()
// themselves.
std::string usageOf(const CLI::App& command) {
    std::string words;
    for (const CLI::Option* o : command.get_options())
        if (o->get_positional()) {
            const std::string& about = o->get_description();
            // A positional's display name is the part of its description before the first colon:
            // "INPUT: the file to read" shows as INPUT, or [INPUT] if it is optional. Without a
            // colon the option's own name is used, so a colon added to a description changes the
            // synopsis.
            const std::size_t colon = about.find(':');
            const std::string name =
                colon == std::string::npos ? o->get_name() : about.substr(0, colon);
            words += " " + (o->get_required() ? name : "[" + name + "]");
        }
    return "[OPTIONS]" + words;
}

// The schema of info --json (help.h): its first paragraph as text, then
// its lines as they are, in a fixed font.
std::string manSchema(const std::string& schema) {
    // If there is no blank line, substr() with npos takes the whole text, which then becomes
    // ordinary paragraphs with no fixed-font part.
    const std::size_t blank = schema.find("\n\n");
    std::string out = paragraphs(schema.substr(0, blank));
    // The +2 skips both newlines of the blank line. .nf keeps the line breaks as written, and the
    // closing requests restore the font and filling for the sections that follow.
    if (blank != std::string::npos)
        out += ".PP\n.nf\n.ft CR\n" + roff(schema.substr(blank + 2)) + "\n.ft R\n.fi\n";
    return out;
}

// Assembles the page in the order of its sections. Text from the command tree and the help strings
// goes through roff() or a helper that calls it; the requests around it are written raw.
std::string manPage(const CLI::App& app) {
    std::string summary = kProgramSummary;
    // The nine characters of the prefix are dropped because the NAME line puts the program's name
    // in front itself; otherwise it would appear twice.
    if (summary.rfind("rowpack: ", 0) == 0) summary.erase(0, 9);
    // The date field is empty, so the page does not change with the day it is built. The version
    // is joined as a string literal at compile time.
    std::string out =
        ".TH ROWPACK 1 \"\" \"rowpack " ROWPACK_VERSION_STRING "\" \"User Commands\"\n";
    out += ".SH NAME\nrowpack \\- " + roff(summary) + "\n";
    out += ".SH SYNOPSIS\n";
    // .br ends each usage line; without it roff would fill the synopses of several commands into
    // one paragraph.
    for (const CLI::App* c : commandsOf(app))
        out += ".B rowpack\n" + roff(c->get_name() + " " + usageOf(*c)) + "\n.br\n";
    out += ".SH DESCRIPTION\n" + paragraphs(kProgramSummary) + paragraphs(kProgramFooter);
    out += ".SH OPTIONS\nThese may come before the command or after it.\n" + manOptions(app);
    out += ".SH COMMANDS\n";
    for (const CLI::App* c : commandsOf(app)) {
        out += ".SS \"" + roff(c->get_name() + " " + usageOf(*c)) + "\"\n" +
               roff(c->get_description()) + ".\n";
        out += manOptions(*c);
        const CommandHelp* help = helpOf(c->get_name());
        // The blank line put between the two help strings makes paragraphs() start a new paragraph
        // at the second.
        out +=
            paragraphs(help ? std::string(help->details) + "\n\n" + help->leaves : c->get_footer());
    }
    out += ".SH \"INFO JSON\"\n" + manSchema(kInfoJsonSchema);
    // Leading newlines would each turn into a further .PP directly after the heading.
    std::string status = kExitStatus;
    while (!status.empty() && status.front() == '\n') status.erase(0, 1);
    out += ".SH EXIT STATUS\n" + paragraphs(status);
    out += ".SH SEE ALSO\n.BR tiffcp (1),\n.BR tiffinfo (1),\n.BR pnm (5)\n";
    return out;
}

// ---- bash --------------------------------------------------------------------

std::string words(const std::vector<const CLI::Option*>& options) {
    // The names are separated by spaces because compgen -W splits its list on them.
    std::string out;
    for (const CLI::Option* o : options)
        for (const std::string& n : namesOf(o)) out += (out.empty() ? "" : " ") + n;
    return out;
}

std::string bashReply(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Words: return "COMPREPLY=($(compgen -W \"" + v.words + "\" -- \"$cur\"))";
    case Value::Kind::Dir: return "COMPREPLY=($(compgen -d -- \"$cur\"))";
    case Value::Kind::File: return "COMPREPLY=($(compgen -f -- \"$cur\"))";
    case Value::Kind::None: break;
    }
    // Reached for a value with nothing to offer: the reply is emptied rather than filled with file
    // names.
    return "COMPREPLY=()";
}

// Works in two passes: first it gathers the options that take a value, over the program and its
// commands, then it writes shell case branches from them and from the option lists.
std::string bashCompletion(const CLI::App& app) {
    std::string commands;
    for (const CLI::App* c : commandsOf(app))
        commands += (commands.empty() ? "" : " ") + c->get_name();
    // Each option that takes a value, by its names: what it completes to
    // after each command that has it ("" for the program's own).
    struct Valued {
        // The option's names joined with "|", such as -o|--output-dir. It serves both as the key
        // that merges the same option across commands and as the pattern in the script's case.
        std::string pattern;
        std::vector<std::pair<std::string, Value>> values;
    };
    std::vector<Valued> valued;
    const auto collect = [&](const CLI::App& owner, const std::string& command) {
        for (const CLI::Option* o : optionsOf(owner)) {
            if (isFlag(o)) continue;
            std::string pattern;
            for (const std::string& n : namesOf(o)) pattern += (pattern.empty() ? "" : "|") + n;
            auto it = std::find_if(valued.begin(), valued.end(),
                                   [&](const Valued& v) { return v.pattern == pattern; });
            // insert() returns an iterator to the new entry, so it stays valid even when the
            // vector has grown and moved its elements.
            if (it == valued.end()) it = valued.insert(valued.end(), {pattern, {}});
            it->values.emplace_back(command, valueOf(owner, o));
        }
    };
    collect(app, "");
    for (const CLI::App* c : commandsOf(app)) collect(*c, c->get_name());
    std::string values;  // case patterns of the options that take a value
    for (const Valued& v : valued) {
        // An entry gets its first value as soon as it is created, so front() always has an element
        // to compare with.
        bool same = true;
        for (const auto& each : v.values) same = same && each.second == v.values.front().second;
        if (same) {
            values += "        " + v.pattern + ") " + bashReply(v.values.front().second) +
                      "; return ;;\n";
            continue;
        }
        // The completion depends on the command, as when --format stands for different formats
        // after encode and decode, so a nested case on $command picks the reply.
        values += "        " + v.pattern + ")\n            case $command in\n";
        for (const auto& [command, value] : v.values)
            values += "                " + command + ") " + bashReply(value) + " ;;\n";
        values += "            esac\n            return ;;\n";
    }
    // After a command, its options and then the program's own that it has
    // not (each once: every command has its own --help).
    std::string perCommand;
    for (const CLI::App* c : commandsOf(app)) {
        std::vector<const CLI::Option*> options = optionsOf(*c);
        for (const CLI::Option* o : optionsOf(app)) {
            // One shared name is enough to drop the program's option after this command.
            // check_name() takes names with their dashes, unlike check_lname().
            bool named = false;
            for (const std::string& n : namesOf(o))
                for (const CLI::Option* own : optionsOf(*c)) named = named || own->check_name(n);
            if (!named) options.push_back(o);
        }
        perCommand += "        " + c->get_name() + ") options=\"" + words(options) + "\" ;;\n";
    }
    // The script tests the previous word first, so an option's value is completed before anything
    // else. The command is the first earlier word found in the list; the spaces around both sides
    // make only whole words match, so "code" does not match "decode". Until a command is found,
    // the program's options or the command names are offered.
    return "# bash completion for rowpack(1); written by rowpack_docgen from the tool's own\n"
           "# command line, so that it offers what the tool takes.\n"
           "_rowpack() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local commands=\"" +
           commands +
           "\"\n"
           "    local global=\"" +
           words(optionsOf(app)) +
           "\"\n"
           "    local command= options i\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case \" $commands \" in *\" ${COMP_WORDS[i]} \"*) command=${COMP_WORDS[i]}; "
           "break ;; esac\n"
           "    done\n"
           "    case $prev in\n" +
           values +
           "    esac\n"
           "    case $command in\n"
           "        '')\n"
           "            if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$global\" -- "
           "\"$cur\"))\n"
           "            else COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\")); fi\n"
           "            return ;;\n" +
           perCommand +
           "    esac\n"
           "    if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
           "}\n"
           "complete -o filenames -o bashdefault -F _rowpack rowpack\n";
}

// ---- zsh ---------------------------------------------------------------------

// `text` on one line in a zsh single-quoted _arguments description.
std::string zshText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += ' ';
        else if (c == '\'')
            out += "'\\''";
        else if (c == '[' || c == ']' || c == ':' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

std::string zshValue(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Words: return "(" + v.words + ")";
    case Value::Kind::Dir: return "_files -/";
    case Value::Kind::File: return "_files";
    case Value::Kind::None: break;
    }
    // An empty action still leaves the two colons in place, which tell _arguments that the option
    // takes a value.
    return "";
}

// The _arguments lines of `options`, options of `owner`.
std::string zshArguments(const CLI::App& owner, const std::vector<const CLI::Option*>& options,
                         const std::string& indent) {
    std::string out;
    for (const CLI::Option* o : options) {
        const std::vector<std::string> names = namesOf(o);
        std::string argument;
        // Several names give '(-o --out)'{-o,--out}'[...]'. The group stops the other spelling
        // from being offered once one is used; the braces stay outside the quotes so that zsh
        // expands them into one specification per name.
        if (names.size() > 1) {
            std::string group, braces;
            for (const std::string& n : names) {
                group += (group.empty() ? "" : " ") + n;
                braces += (braces.empty() ? "" : ",") + n;
            }
            argument = "'(" + group + ")'{" + braces + "}'";
        } else {
            argument = "'" + names.front();
        }
        argument += "[" + zshText(o->get_description()) + "]";
        if (!isFlag(o))
            argument += ":" + zshText(o->get_type_name()) + ":" + zshValue(valueOf(owner, o));
        // Closes the quote opened in either branch above. No continuation is added, because the
        // same lines also fill zsh arrays, where a newline is enough to separate elements.
        out += indent + argument + "'\n";
    }
    return out;
}

std::string zshCompletion(const CLI::App& app) {
    // After a command, the program's options but its --help and --version.
    std::vector<const CLI::Option*> shared;
    // The commands have their own --help, so repeating the program's would specify it twice in one
    // _arguments call.
    for (const CLI::Option* o : optionsOf(app))
        if (!o->check_lname("help") && !o->check_lname("version")) shared.push_back(o);
    std::string commands, cases;
    for (const CLI::App* c : commandsOf(app)) {
        commands += "        '" + c->get_name() + ":" + zshText(c->get_description()) + "'\n";
        // `shared` is expanded when the script runs, so the program's options are written once and
        // not again in each command's branch.
        cases += "                " + c->get_name() + ")\n                    _arguments -s \\\n" +
                 zshArguments(*c, optionsOf(*c), "                        ") +
                 "                        $shared \\\n" +
                 "                        '*:file:_files' ;;\n";
    }
    // Each _arguments line but the last ends in a continuation.
    std::string withBackslashes;
    std::istringstream in(cases);
    for (std::string line; std::getline(in, line);) {
        // Only option lines end in a quote: the others end in a parenthesis, a backslash already
        // written, or ";;". The size is tested first so that back() is not called on an empty
        // line.
        if (line.size() > 1 && line.back() == '\'' &&
            line.find("'*:file:_files'") == std::string::npos)
            line += " \\";
        withBackslashes += line + "\n";
    }
    // The double colon in '*::argument' narrows `words` to the arguments, so $words[1] is the
    // command in the inner case. An array element reaches _arguments as one word in zsh, even with
    // spaces in its description.
    return "#compdef rowpack\n"
           "# zsh completion for rowpack(1); written by rowpack_docgen from the tool's own\n"
           "# command line, so that it offers what the tool takes.\n"
           "_rowpack() {\n"
           "    local -a global shared commands\n"
           "    local curcontext=$curcontext state line\n"
           "    global=(\n" +
           zshArguments(app, optionsOf(app), "        ") +
           "    )\n"
           "    shared=(\n" +
           zshArguments(app, shared, "        ") +
           "    )\n"
           "    commands=(\n" +
           commands +
           "    )\n"
           "    _arguments -C -s $global '1:command:->command' '*::argument:->argument'\n"
           "    case $state in\n"
           "        command) _describe -t commands command commands ;;\n"
           "        argument)\n"
           "            case $words[1] in\n" +
           withBackslashes +
           "            esac ;;\n"
           "    esac\n"
           "}\n"
           "_rowpack \"$@\"\n";
}

}  // namespace

// Exit status 2 means a wrong command line and 1 an output that could not be written, so a build
// can stop on either.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: rowpack_docgen man|bash|zsh OUTPUT\n");
        return 2;
    }
    CLI::App app{"", "rowpack"};
    Arguments arguments;
    // The tree is only built, never parsed: the writers read its declarations, and `arguments` is
    // there because buildApp() needs it.
    buildApp(app, arguments);
    const std::string what = argv[1];
    const std::string text = what == "man"    ? manPage(app)
                             : what == "bash" ? bashCompletion(app)
                             : what == "zsh"  ? zshCompletion(app)
                                              : "";
    // Each writer returns some text, so an empty string can only mean an unknown kind. It is
    // caught before the output is opened, which would truncate an existing file.
    if (text.empty()) {
        std::fprintf(stderr, "rowpack_docgen: %s: not man, bash or zsh\n", argv[1]);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    // Closing flushes the buffer, so a late write error such as a full disk shows up in the stream
    // state. The one test below then covers opening, writing and closing.
    out.close();
    if (!out) {
        std::fprintf(stderr, "rowpack_docgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
