#pragma once

#include "ExportOptions.h"

#include <string>
#include <vector>

namespace exporter {

// One option of velmora-export, declared once for every program that offers it: the command line
// and its help read the names, the value and the help lines; the copies window its label; the
// command, the window and the benchmark what it does to a copy (Apply). A test holds the manual
// page to the same list.
struct CopyOption {
    const char* name;            // the long name, without "--"
    char shortName = 0;          // 0: none
    const char* value = nullptr; // what the value is called in the help; null: a switch
    const char* help = "";       // the help's lines beside the name, '\n' between them
    // What it does to a copy's options with `value` (empty for a switch): an error to tell the
    // user where the value does not fit, else empty. Null for what the command itself does with
    // it (names, reports, help), which is no choice of how a copy is made.
    std::string (*apply)(const std::string& value, ExportOptions& options) = nullptr;
    // How the copies window offers it, where it does: a switch as a check box, unticked at first,
    // that applies it when ticked; an option with `windowOff` as a box ticked at first that
    // applies it with that value when unticked; any other (a choice among values) the window lays
    // out itself, with this label.
    const char* window = nullptr;
    const char* windowOff = nullptr;
};

// Whether the copies window offers `option` as a check box of its own (see CopyOption::window).
bool IsWindowBox(const CopyOption& option);

// Every option of the command, in the order its help lists them.
const std::vector<CopyOption>& CopyOptionList();
// The option of that long name; throws std::out_of_range for a name not declared.
const CopyOption& Option(const std::string& name);
// Applies option `name` with `value` to `options`: empty, or what the user is told (see
// CopyOption::apply).
std::string Apply(const std::string& name, const std::string& value, ExportOptions& options);
// The options' part of the help: a line for each (the names and value in a column 27 wide, the
// help beside it), as `--help` shows them.
std::string OptionsHelp();

}  // namespace exporter
