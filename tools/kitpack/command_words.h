// The options kitpack's commands take and the columns their tables print,
// as listed in command_words.def.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct CommandOption {
  const char* command;
  const char* name;
  const char* value;  // what the option takes, "" for a flag
  bool TakesValue() const { return value[0] != '\0'; }
};

struct CommandColumn {
  const char* command;
  const char* heading;
  int width;  // negative: aligned left; 0: the rest of the line
  int gap;    // spaces after it
};

inline constexpr CommandOption kCommandOptions[] = {
#define KITPACK_OPTION(command, name, value) {command, name, value},
#define KITPACK_COLUMN(command, heading, width, gap)
#include "command_words.def"
#undef KITPACK_OPTION
#undef KITPACK_COLUMN
};

inline constexpr CommandColumn kCommandColumns[] = {
#define KITPACK_OPTION(command, name, value)
#define KITPACK_COLUMN(command, heading, width, gap) {command, heading, width, gap},
#include "command_words.def"
#undef KITPACK_OPTION
#undef KITPACK_COLUMN
};

// The option `name` of `command`, or null when the command takes none of
// that name.
const CommandOption* FindOption(std::string_view command, std::string_view name);

// A line of `command`'s table: each of `cells` padded to its column, and a
// line end. TableHeading() is the line of the columns' headings.
std::string TableRow(std::string_view command, const std::vector<std::string>& cells);
std::string TableHeading(std::string_view command);
