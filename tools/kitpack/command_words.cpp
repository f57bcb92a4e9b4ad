/*
 * Looks up options and formats table lines from the kCommandOptions and kCommandColumns arrays
 * that command_words.def fills. A row uses only the columns whose command matches, in the arrays'
 * order.
 */
#include "command_words.h"

const CommandOption* FindOption(std::string_view command, std::string_view name) {
  for (const CommandOption& option : kCommandOptions) {
    if (command == option.command && name == option.name) return &option;
  }
  return nullptr;
}

std::string TableRow(std::string_view command, const std::vector<std::string>& cells) {
  std::string line;
  std::size_t cell = 0;
  for (const CommandColumn& column : kCommandColumns) {
    if (command != column.command) continue;
    // Missing cells print as empty and extra cells are ignored. With width -8, "abc" becomes "abc"
    // and five spaces; with 8, five spaces and "abc". Width 0 and text wider than its column add
    // no padding and cut nothing.
    const std::string text = cell < cells.size() ? cells[cell] : "";
    ++cell;
    const auto width = static_cast<std::size_t>(column.width < 0 ? -column.width : column.width);
    const std::string padding(text.size() < width ? width - text.size() : 0, ' ');
    line += column.width < 0 ? text + padding : padding + text;
    line.append(static_cast<std::size_t>(column.gap), ' ');
  }
  return line + "\n";
}

std::string TableHeading(std::string_view command) {
  std::vector<std::string> headings;
  for (const CommandColumn& column : kCommandColumns) {
    if (command == column.command) headings.push_back(column.heading);
  }
  return TableRow(command, headings);
}
