// Writes rowpack's manual page and its bash and zsh completions from the
// command line that main() parses (app.h) and the help text it prints
// (help.h), so that a command or option added there appears in all three:
//   rowpack_docgen man|bash|zsh OUTPUT

#include <rowpack/version.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/help.h"
#include "cli/output_format.h"

namespace {

using namespace rowpack_tool;

// Every command of `app`, in the order they were added.
std::vector<const CLI::App*> commandsOf(const CLI::App& app) {
    // The accept-all filter matters: called without one, CLI11 returns only the commands that were
    // parsed, and nothing is parsed here.
    return app.get_subcommands([](const CLI::App*) { return true; });
}

// The help text of the command `name`, if help.cpp has it.
const CommandHelp* helpOf(const std::string& name) {
    // A linear search by exact name. The loop variable is a reference, so the pointer returned is
    // to the table's own entry and not to a copy that ends with the loop.
    for (const CommandHelp& c : kCommandHelp)
        if (name == c.name) return &c;
    // Null sends manPage to the footer of the command itself.
    return nullptr;
}

// An option that can stand without a value counts as a flag. All three outputs rely on this: a
// flag gets no value placeholder in the manual, no value pattern in bash and no value part in zsh.
bool isFlag(const CLI::Option* o) { return o->get_items_expected_min() == 0; }

// The option's names as typed: "-o", "--output-dir".
std::vector<std::string> namesOf(const CLI::Option* o) {
    // CLI11 keeps names without their dashes, so they are put back here. Short names come first,
    // and that order shows in all three outputs.
    std::vector<std::string> names;
    for (const std::string& s : o->get_snames()) names.push_back("-" + s);
    for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
    return names;
}

// The options of `app` that are not positional, --help included.
std::vector<const CLI::Option*> optionsOf(const CLI::App& app) {
    // An option that also has a positional name is left out. What remains has at least one dashed
    // name, which zshArguments needs when it takes the first.
    std::vector<const CLI::Option*> options;
    for (const CLI::Option* o : app.get_options())
        if (!o->get_positional()) options.push_back(o);
    return options;
}

// The words --format takes: every format's name.
std::string formatNames() {
    // The list is written out by hand, so a new OutputFormat must be added here to be offered.
    // Words separated by spaces suit both compgen -W in bash and a parenthesised list in zsh.
    std::string words;
    for (OutputFormat f : {OutputFormat::Pbm, OutputFormat::Pgm, OutputFormat::Ppm, OutputFormat::Pnm,
                           OutputFormat::Pam, OutputFormat::Png, OutputFormat::Tiff})
        words += std::string(words.empty() ? "" : " ") + formatName(f);
    return words;
}

// What a value of `o` completes to: "dir", "file", "format" or "" (nothing).
std::string valueKind(const CLI::Option* o) {
    // The long name is tested before the type, so --format gets its word list whatever its type is
    // called. The type must match in full: a name that only starts with FILE completes to nothing.
    if (o->check_lname("format")) return "format";
    const std::string type = o->get_type_name();
    if (type == "DIR") return "dir";
    if (type == "FILE") return "file";
    return "";
}

// ---- The manual page ---------------------------------------------------------

// `text` for roff: backslashes and hyphens escaped, no line starting with a
// control character.
std::string roff(const std::string& text) {
    std::string out;
    // The text is taken to begin a line, so ".tif" becomes "\&.tif". The mark has no width, so it
    // does no harm when the caller puts the text in the middle of a line.
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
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
    // Lines are escaped one at a time, because the ".PP" requests must reach roff with their
    // leading dot unescaped. Only a wholly empty line starts a paragraph; a line of spaces goes
    // through as text.
    std::string out = ".PP\n";
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out += line.empty() ? ".PP\n" : roff(line) + "\n";
    return out;
}

// Each option is a .TP entry: a line with its names and value, then the description. With names -o
// and --output-dir and type DIR, the first line is "\fB\-o\fR, \fB\-\-output\-dir\fR \fIDIR\fR".
// Names are escaped before the font changes are added, since roff() would escape those backslashes
// too.
std::string manOptions(const CLI::App& app) {
    std::string out;
    for (const CLI::Option* o : optionsOf(app)) {
        std::string names;
        for (const std::string& n : namesOf(o)) names += (names.empty() ? "" : ", ") + ("\\fB" + roff(n) + "\\fR");
        if (!isFlag(o)) names += " \\fI" + roff(o->get_type_name()) + "\\fR";
        std::string about = o->get_description();
        if (!o->get_default_str().empty()) about += " (default " + o->get_default_str() + ")";
        out += ".TP\n" + names + "\n" + roff(about) + "\n";
    }
    return out;
}

// A positional is named by its description up to the first colon, or by its own name if there is
// no colon. Optional ones go in brackets: a required "INPUT: the image" and an optional "OUTPUT:
// the result" give "[OPTIONS] INPUT [OUTPUT]".
std::string usageOf(const CLI::App& command) {
    std::string words;
    for (const CLI::Option* o : command.get_options())
        if (o->get_positional()) {
            const std::string& about = o->get_description();
            const std::size_t colon = about.find(':');
            const std::string name = colon == std::string::npos ? o->get_name() : about.substr(0, colon);
            words += " " + (o->get_required() ? name : "[" + name + "]");
        }
    return "[OPTIONS]" + words;
}

std::string manPage(const CLI::App& app) {
    // The NAME line writes the program's name itself, so the 9 characters of "rowpack: " are cut
    // from the summary to keep it from appearing twice. A summary without that prefix is used
    // whole.
    std::string summary = kProgramSummary;
    if (summary.rfind("rowpack: ", 0) == 0) summary.erase(0, 9);
    // The version is joined by the compiler as adjacent string literals, so the macro must expand
    // to a quoted string.
    std::string out = ".TH ROWPACK 1 \"\" \"rowpack " ROWPACK_VERSION_STRING "\" \"User Commands\"\n";
    out += ".SH NAME\nrowpack \\- " + roff(summary) + "\n";
    out += ".SH SYNOPSIS\n";
    // Without the .br after each command, roff would fill the synopsis lines into one paragraph.
    for (const CLI::App* c : commandsOf(app))
        out += ".B rowpack\n" + roff(c->get_name() + " " + usageOf(*c)) + "\n.br\n";
    out += ".SH DESCRIPTION\n" + paragraphs(kProgramSummary) + paragraphs(kProgramFooter);
    out += ".SH OPTIONS\nThese may come before the command or after it.\n" + manOptions(app);
    out += ".SH COMMANDS\n";
    for (const CLI::App* c : commandsOf(app)) {
        // The heading is quoted so that .SS takes its words as one argument. The full stop after
        // the description is added here, so descriptions should come without one.
        out += ".SS \"" + roff(c->get_name() + " " + usageOf(*c)) + "\"\n" + roff(c->get_description()) + ".\n";
        out += manOptions(*c);
        const CommandHelp* help = helpOf(c->get_name());
        // The blank line put between the two help texts makes paragraphs() start a new paragraph
        // at the second.
        out += paragraphs(help ? std::string(help->details) + "\n\n" + help->leaves : c->get_footer());
    }
    // Newlines at the front are removed because paragraphs() already opens with .PP and would
    // write another for each of them.
    std::string status = kExitStatus;
    while (!status.empty() && status.front() == '\n') status.erase(0, 1);
    out += ".SH EXIT STATUS\n" + paragraphs(status);
    out += ".SH SEE ALSO\n.BR tiffcp (1),\n.BR tiffinfo (1),\n.BR pnm (5)\n";
    return out;
}

// ---- bash --------------------------------------------------------------------

std::string words(const std::vector<const CLI::Option*>& options) {
    std::string out;
    for (const CLI::Option* o : options)
        for (const std::string& n : namesOf(o)) out += (out.empty() ? "" : " ") + n;
    return out;
}

// The script first looks at the previous word: if it is an option with a value, that value is
// completed and the function returns. Otherwise the first word that is a command decides which
// options are offered.
std::string bashCompletion(const CLI::App& app) {
    std::string commands;
    for (const CLI::App* c : commandsOf(app)) commands += (commands.empty() ? "" : " ") + c->get_name();
    std::string values;  // case patterns of the options that take a value
    // The program's options come first, then those of each command, because the script's case on
    // $prev does not depend on the command.
    std::vector<const CLI::Option*> all = optionsOf(app);
    for (const CLI::App* c : commandsOf(app))
        for (const CLI::Option* o : optionsOf(*c)) all.push_back(o);
    // An option that several commands share gets one pattern, and the first one met decides what
    // its value completes to. Patterns are compared whole, so "-o" and "-o|--output-dir" count as
    // different.
    std::vector<std::string> seen;
    for (const CLI::Option* o : all) {
        if (isFlag(o)) continue;
        std::string pattern;
        for (const std::string& n : namesOf(o)) pattern += (pattern.empty() ? "" : "|") + n;
        bool known = false;
        for (const std::string& s : seen) known = known || s == pattern;
        if (known) continue;
        seen.push_back(pattern);
        const std::string kind = valueKind(o);
        const std::string reply = kind == "format" ? "COMPREPLY=($(compgen -W \"" + formatNames() + "\" -- \"$cur\"))"
                                  : kind == "dir"  ? "COMPREPLY=($(compgen -d -- \"$cur\"))"
                                  : kind == "file" ? "COMPREPLY=($(compgen -f -- \"$cur\"))"
                                                   : "COMPREPLY=()";
        values += "        " + pattern + ") " + reply + "; return ;;\n";
    }
    // $global stays unexpanded in the generated text, and bash fills it in when the completion
    // runs. The program's options are thus offered after a command as well as before it.
    std::string perCommand;
    for (const CLI::App* c : commandsOf(app))
        perCommand += "        " + c->get_name() + ") options=\"" + words(optionsOf(*c)) + " $global\" ;;\n";
    // The spaces around $commands and the word make the match one of whole words, so part of a
    // command's name does not select it. The '' branch, for no command yet, returns by itself; the
    // lines after the last esac therefore run with options set, and complete a word without a dash
    // to files.
    return "# bash completion for rowpack(1); written by rowpack_docgen from the tool's own\n"
           "# command line, so that it offers what the tool takes.\n"
           "_rowpack() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local commands=\"" + commands + "\"\n"
           "    local global=\"" + words(optionsOf(app)) + "\"\n"
           "    local command= options i\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case \" $commands \" in *\" ${COMP_WORDS[i]} \"*) command=${COMP_WORDS[i]}; break ;; esac\n"
           "    done\n"
           "    case $prev in\n" + values +
           "    esac\n"
           "    case $command in\n"
           "        '')\n"
           "            if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$global\" -- \"$cur\"))\n"
           "            else COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\")); fi\n"
           "            return ;;\n" + perCommand +
           "    esac\n"
           "    if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
           "}\n"
           "complete -o filenames -o bashdefault -F _rowpack rowpack\n";
}

// ---- zsh ---------------------------------------------------------------------

// `text` on one line in a zsh single-quoted _arguments description.
std::string zshText(const std::string& text) {
    // An apostrophe closes the quoted string, adds an escaped one and reopens it: "it's" becomes
    // "it'\''s". Brackets and colons separate the parts of a specification and need a backslash.
    // Newlines become spaces, which also keeps each specification on one line for zshCompletion's
    // pass over the lines.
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

// With names -o and --output-dir and type DIR, the result is '(-o
// --output-dir)'{-o,--output-dir}'[...]:DIR:_files -/'. The braces stand outside the quotes so
// that zsh expands them into a specification for each name, and the group in parentheses stops one
// being offered once the other is given.
std::string zshArguments(const std::vector<const CLI::Option*>& options, const std::string& indent) {
    std::string out;
    for (const CLI::Option* o : options) {
        const std::vector<std::string> names = namesOf(o);
        std::string argument;
        if (names.size() > 1) {
            std::string group, braces;
            for (const std::string& n : names) {
                group += (group.empty() ? "" : " ") + n;
                braces += (braces.empty() ? "" : ",") + n;
            }
            argument = "'(" + group + ")'{" + braces + "}'";
        } else {
            // The quote opened here, or after the braces above, stays open until the end of the
            // loop body, where the closing one is added.
            argument = "'" + names.front();
        }
        argument += "[" + zshText(o->get_description()) + "]";
        if (!isFlag(o)) {
            // An empty action after the last colon still tells zsh that the option takes a value,
            // but offers nothing for it.
            const std::string kind = valueKind(o);
            argument += ":" + zshText(o->get_type_name()) + ":" +
                    (kind == "format" ? "(" + formatNames() + ")" : kind == "dir" ? "_files -/" : kind == "file" ? "_files" : "");
        }
        out += indent + argument + "'\n";
    }
    return out;
}

std::string zshCompletion(const CLI::App& app) {
    // After a command, the program's options but its --help and --version.
    std::vector<const CLI::Option*> shared;
    for (const CLI::Option* o : optionsOf(app))
        if (!o->check_lname("help") && !o->check_lname("version")) shared.push_back(o);
    std::string commands, cases;
    for (const CLI::App* c : commandsOf(app)) {
        commands += "        '" + c->get_name() + ":" + zshText(c->get_description()) + "'\n";
        // $shared is an array in the script, and zsh passes each element as its own argument.
        cases += "                " + c->get_name() + ")\n                    _arguments -s \\\n" +
                 zshArguments(optionsOf(*c), "                        ") + "                        $shared \\\n" +
                 "                        '*:file:_files' ;;\n";
    }
    // Each _arguments line but the last ends in a continuation.
    std::string withBackslashes;
    // The backslashes are added here and not in zshArguments, because its lines also fill the
    // global and shared arrays, where a newline simply separates elements. Only lines ending in a
    // quote get one: the "_arguments" and "$shared" lines already have theirs, and the closing
    // line ends in ";;".
    std::istringstream in(cases);
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 1 && line.back() == '\'' && line.find("'*:file:_files'") == std::string::npos) line += " \\";
        withBackslashes += line + "\n";
    }
    // The double colon in '*::argument:->argument' narrows $words to the command and what follows
    // it, which is why the inner case can test $words[1].
    return "#compdef rowpack\n"
           "# zsh completion for rowpack(1); written by rowpack_docgen from the tool's own\n"
           "# command line, so that it offers what the tool takes.\n"
           "_rowpack() {\n"
           "    local -a global shared commands\n"
           "    local curcontext=$curcontext state line\n"
           "    global=(\n" + zshArguments(optionsOf(app), "        ") + "    )\n"
           "    shared=(\n" + zshArguments(shared, "        ") + "    )\n"
           "    commands=(\n" + commands + "    )\n"
           "    _arguments -C -s $global '1:command:->command' '*::argument:->argument'\n"
           "    case $state in\n"
           "        command) _describe -t commands command commands ;;\n"
           "        argument)\n"
           "            case $words[1] in\n" + withBackslashes +
           "            esac ;;\n"
           "    esac\n"
           "}\n"
           "_rowpack \"$@\"\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: rowpack_docgen man|bash|zsh OUTPUT\n");
        return 2;
    }
    // The app is built but never parses anything; the generators read only its definitions.
    CLI::App app{"", "rowpack"};
    Arguments arguments;
    buildApp(app, arguments);
    const std::string what = argv[1];
    // Each generator starts from fixed text and cannot return an empty string, so empty means an
    // unknown word. That is settled before the output is opened, and an existing file is left as
    // it was.
    const std::string text = what == "man" ? manPage(app) : what == "bash" ? bashCompletion(app)
                             : what == "zsh" ? zshCompletion(app) : "";
    if (text.empty()) {
        std::fprintf(stderr, "rowpack_docgen: %s: not man, bash or zsh\n", argv[1]);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    // Closing comes before the test so that an error in the last flush is seen. A failed open or
    // write also leaves the stream in a failed state, so one test covers all three.
    out.close();
    if (!out) {
        std::fprintf(stderr, "rowpack_docgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
