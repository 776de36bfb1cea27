// Parsers for the per-process files of the process table.
//
// They work on text already read, so tests and fuzzers call them directly, and
// they allocate nothing: results are views into their input or appended to a
// caller's buffer. Written here: no library parses these kernel files with the
// rules the watcher needs, and the scan runs them for every process every
// cycle.
#ifndef THRUM_PROCESSWATCHER_PROC_PARSERS_H_
#define THRUM_PROCESSWATCHER_PROC_PARSERS_H_

#include <optional>
#include <string>
#include <string_view>

namespace thrum::processwatcher {

// The process id that an entry of the process directory names: the whole name
// reads as a signed decimal 32-bit integer ("+" or "-" allowed). Nothing for
// any other entry. Ids below 1 are returned as read; the caller drops them.
std::optional<int> ParsePid(std::string_view entry);

// The process name from the content of a status file: the value of the line
// whose key (the text before the first tab, trailing colons removed) is "Name",
// with spaces and tabs trimmed at both ends. The last such line counts; empty
// when there is none.
std::string_view StatusName(std::string_view status);

// True when the content of a status file says the process has ended: its
// "State" line holds Z (a zombie, not yet reaped by its parent) or X (dead).
// Such a process runs nothing and will never run again.
bool StatusDead(std::string_view status);

// The kernel cuts process names to 15 bytes. For a name of 15 bytes or more the
// first argument of the command line (content of a cmdline file, arguments
// ended by NUL) gives the full name: its last path element when that begins with
// the name, otherwise the whole argument. A shorter name, or an empty command
// line, is returned unchanged. The result views name, cmdline or a literal.
std::string_view FullName(std::string_view name, std::string_view cmdline);

// Appends the arguments of a cmdline file joined by single spaces; empty
// arguments are dropped, so an empty file appends nothing.
void AppendCommandLine(std::string_view cmdline, std::string* out);

}  // namespace thrum::processwatcher

#endif  // THRUM_PROCESSWATCHER_PROC_PARSERS_H_
