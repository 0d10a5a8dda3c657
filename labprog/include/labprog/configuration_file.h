// The experiment's settings file (".cfg"): an INI file of 34 sections and
// 377 keys, read once and written in one replacement of the file, with the
// private-profile rules. One table (configuration_keys.h) drives both
// directions.
//
// File names are host paths, used as they stand (a name chosen in the
// file dialog, a word of the command line): a name without a folder means
// the current directory, letter case is never matched loosely (Exp.cfg and
// exp.cfg are two files) and a backslash is a character of the name. Numbers are written
// in the forms' Str form without its blank (Ts and SensorMode keep the
// blank); the reader takes every form Val reads. A whole number that does
// not fit its field, or a number too large for its Single or Double, leaves
// the field as it was.
#pragma once

#include <string>

#include "labprog/lab_program.h"

namespace zimo::labprog {

// Reads every key (a missing one takes the table's default), asks the card
// for its counts per unit, refreshes the status captions and names the file
// in the frame caption.
void LoadConfiguration(LabProgram& program, const std::string& file_name);
// Saves to Config.Filename (default.cfg if blank) and puts that name in the
// frame caption. A save that fails (missing folder, read-only file, full
// disk) leaves the file as it was and the caption as it stood, and shows a
// box naming the file and why; false then.
bool SaveConfiguration(LabProgram& program);
// The Save menu's save under a chosen name: Config.Filename becomes
// `file_name` and the settings are saved there; when that fails,
// Config.Filename goes back to the last name saved or loaded.
bool SaveConfigurationAs(LabProgram& program, const std::string& file_name);

}  // namespace zimo::labprog
