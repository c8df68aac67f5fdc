// The agent guide that `zov init` writes to <data dir>/AGENTS.md.
#include "cli/init.h"

namespace zov::cli {

// A raw string literal ends only at the sequence )GUIDE" and keeps every character up to it, so
// the Markdown can hold quotes, backquotes and backslashes unescaped, but no edit may put that
// closing sequence inside the text. The view refers to a literal with static storage duration, so
// it stays valid for the whole run of the program. The leading newline after the opening delimiter
// is not part of the text, which starts at the heading.
const std::string_view kAgentGuide = R"GUIDE(# Zov - AI Agent Guide

This project uses **Zov** for semantic version control alongside git. Git keeps
lines and commits; Zov keeps what those lines mean: the files, symbols, calls,
imports and tests of each snapshot of the code, in a local graph database next
to the repository. Use it to understand a change before you make it and to
describe a change after you made it.

## What Zov is

- A semantic history: every `zov capture` records a **snapshot** of the working
  tree with its symbols (functions, classes, methods), imports and call graph.
- A semantic diff: two snapshots are compared by code unit ("function `Parse`
  modified", "method `Close` added"), not only by line.
- Change types: each change is classified (`FUNCTION_ADDED`,
  `SIGNATURE_CHANGED`, `API_SURFACE_CHANGED`, ...) and grouped into modules,
  which become an **intent** sentence for the change set.
- Reviews and CI: a change set can be reviewed, and CI can ask which tests a
  change affects instead of running all of them.

Zov never rewrites git history. Git stays the source of truth for commits;
Zov's data lives in `.zov/` (or `.git/zov/`) and is not committed.

## Quick start (two minutes)

```bash
zov init                      # set up the graph, hooks and first snapshot
zov capture                   # record a snapshot after you changed something
zov diff                      # semantic diff of the working tree against the last snapshot
zov review open               # open a review of the latest change set
zov ci plan                   # preview which tests the change affects
zov review land <id>          # complete the review
```

## Core commands

| command | what it does |
| --- | --- |
| `zov init` | create the data directory, database, hooks and the first snapshot |
| `zov capture` | snapshot + analysis of the working tree in one step |
| `zov status` | files changed since the last snapshot (`--json`, `--semantic`) |
| `zov diff` | semantic diff (`-p` for a git-style patch, `--stat`, `--json`) |
| `zov log` | history of snapshots with their git commit and change summary |
| `zov query callers <symbol>` | who calls a function |
| `zov query dependents <file>` | what imports a file |
| `zov query impact <file>` | what a change to a file may affect |
| `zov test affected <base> <head>` | tests that cover the changed code |
| `zov import` | replay recent git commits as snapshots |

## Getting started in detail

### 1. Initialise

```bash
zov init --yes --no-remote
```

This creates the data directory, makes git ignore it, writes
`zov.modules.yaml`, imports the recent git history as snapshots, installs the
git hooks (a capture before each commit) and captures the working tree.

### 2. Snapshot from a directory or a git ref

```bash
zov capture                          # the working tree, with full analysis
zov snapshot create --git main       # the tree of a branch, tag or commit
zov snapshot create --dir ./build    # any directory, without git
```

### 3. Change something and diff

```bash
zov diff                             # working tree vs. @snap:last
zov diff @snap:prev @snap:last       # two snapshots
zov diff -p                          # line patch of the same change
```

### 4. Review and CI

```bash
zov changeset create @snap:prev @snap:last -m "Refactor parser"
zov review open
zov ci plan
```

### 5. Complete the review

```bash
zov review approve <id>
zov review land <id>
```

## Quick reference

### Status

`zov status` lists added, modified and deleted files against the last
snapshot; `--semantic` adds the change types; `--json` is for programs.

### Refs and selectors instead of long hashes

Node identifiers are 64 hexadecimal digits; you rarely need to type one.

| selector | meaning |
| --- | --- |
| `@snap:last` | the newest snapshot |
| `@snap:prev` | the one before it (`@snap:last~2` two steps back) |
| `@cs:last` | the newest change set |
| `@ws:<name>:head` | the head of a workspace |
| `snap.latest` | ref that capture moves |
| `git.<sha12>` | the snapshot of an imported git commit |
| `tag.<name>` | a tag you set with `zov tag create` |

Any unique prefix of 8 or more hexadecimal digits works too.

### Remote operations

```bash
zov push          # upload snapshots and refs to the hosted service
zov fetch         # download refs and objects
zov pull          # fetch and move your refs forward
```

## Key concepts

- **Snapshot**: the state of every file at one moment, with its symbols.
- **Change set**: the difference between two snapshots, with change types,
  affected modules and an intent sentence.
- **Module**: a named group of paths from `zov.modules.yaml`, used to say which
  part of the system a change touches.
- **Workspace**: a line of work (like a branch) with a base and a head snapshot.
- **Ref**: a name for a node (`snap.latest`, `cs.latest`, `tag.v1`).

## Change types that are detected

- Structure: `FILE_ADDED`, `FILE_DELETED`, `FUNCTION_ADDED`,
  `FUNCTION_REMOVED`, `CLASS_ADDED`, `METHOD_ADDED`.
- Behaviour: `FUNCTION_BODY_CHANGED`, `CONDITION_CHANGED`, `LOOP_CHANGED`,
  `ERROR_HANDLING_CHANGED`, `RETURN_CHANGED`.
- Contracts: `SIGNATURE_CHANGED`, `API_SURFACE_CHANGED`, `IMPORT_ADDED`,
  `IMPORT_REMOVED`.
- Data files: `JSON_FIELD_ADDED`, `JSON_VALUE_CHANGED`, `YAML_KEY_ADDED`,
  `YAML_VALUE_CHANGED`.

## Common tasks

### See what changed, semantically

```text
$ zov diff
~ src/parser.go
    ~ function Parse (signature changed)
    + function parseHeader

Summary: 1 files (0 added, 1 modified, 0 removed)
         2 units (1 added, 1 modified, 0 removed)
```

### See the same change as a line diff

```text
$ zov diff -p
--- a/src/parser.go
+++ b/src/parser.go
@@ -10,3 +10,4 @@
-func Parse(b []byte) Doc {
+func Parse(b []byte, strict bool) Doc {
```

### Compare two git branches

Use the explicit git flag so the names are read as git refs:

```bash
zov snapshot create --git main
zov snapshot create --git feature
zov diff git.<sha12-of-main> git.<sha12-of-feature>
```

### Save a named reference

```bash
zov tag create before-refactor @snap:last
zov diff tag.before-refactor @snap:last
```

## Read the raw git diff as ground truth

The semantic view tells you which units changed and how; it can miss a change
that no parser sees (a comment, a build file in an unknown language, a binary
file). When the two disagree, trust `git diff`: it shows every byte. Use the
semantic diff to find where to look and `git diff` to confirm what is there.

## CI and test selection

- `zov ci plan` writes a plan of the tests that a change affects, with the
  reason for each.
- Safety modes decide how much to trust the plan; the panic switch makes CI run
  every test again when a selection is in doubt.
- `zov test affected @snap:prev @snap:last` lists the affected tests directly.
- Structural risks (dynamic imports, reflection, generated code) are reported
  so that you can widen the selection by hand.

## The working snapshot and garbage collection

Each capture keeps the previous snapshot under a time-stamped ref, so history
stays reachable. `zov prune` removes what no ref, workspace or review reaches
(it previews unless given `--yes`); `zov purge <pattern>` removes files that
should never have been captured, such as secrets or large binaries.

## Troubleshooting

| symptom | what to do |
| --- | --- |
| "Zov not initialized" | run `zov init` in the repository root |
| capture says another capture is running | wait, or end the process it names |
| a git hook seems to do nothing | run `zov doctor`; hooks never block git |
| queries warn about staleness | run `zov capture` to catch up with git |
| `zov diff` shows nothing | there is no snapshot yet: run `zov capture` |

Hooks are best-effort: when `zov` is missing or fails, git carries on. Remove
them with `zov hook uninstall`; a hook you wrote yourself is never touched.

## More information

- `zov --help` lists every command; `zov <command> --help` explains one.
- `zov <command> --explain` prints what a command does before it runs.
- `zov doctor` checks the local set-up and offers repairs.
)GUIDE";

}  // namespace zov::cli
