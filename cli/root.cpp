// The root of the command tree of `zov` and the order of its help groups.
#include "cli/app.h"
#include "cli/families.h"

namespace zov::cli {

// Builds the command tree by value: the root holds the persistent verbose flag and the help-group
// table, and the adders below hang each command family on it.
Command BuildRootCommand() {
  // Each group pairs a key that subcommands name in their group field (the setup family uses
  // start, advanced, remote and ci) with its heading, and the list fixes the order of the
  // headings.
  Command root{
      .use = "zov",
      .short_help = "Zov - semantic, intent-based version control",
      .long_help = "Zov is a local CLI that creates semantic snapshots from Git refs, computes changesets, classifies "
                   "change types, and generates intent sentences.",
      .persistent_flags = {Flag::Bool("verbose", "Enable verbose debug output").Short('v')},
      .groups = {{"start", "Getting Started:"},
                 {"diff", "Diff & Review:"},
                 {"query", "Query:"},
                 {"ci", "CI & Testing:"},
                 {"remote", "Remote & Sync:"},
                 {"advanced", "Advanced:"}},
      .version = RootVersionString(),
  };
  // Each family adder takes the root by reference and appends its commands to it in place.
  AddSetupCommands(root);
  AddSnapshotCommands(root);
  AddQueryCommands(root);
  AddHistoryCommands(root);
  AddWorkspaceCommands(root);
  AddSyncCommands(root);
  AddReviewCommands(root);
  AddSessionCommands(root);
  AddCICommands(root);
  // The parser's own help command: `zov help <command>`.
  root.Add({.use = "help [command]",
            .short_help = "Help about any command",
            .long_help = "Help provides help for any command in the application.\n"
                         "Simply type zov help [path to command] for full details."});
  return root;
}

}  // namespace zov::cli
