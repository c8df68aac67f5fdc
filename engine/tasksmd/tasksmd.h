// The task ledger: TASKS.md at the root of a work tree, a small Markdown file
// of work items under "## In progress", "## Pending", "## Backlog" and
// "## Done". Agents read it (FormatForPrompt), the terminal adds to it and the
// drive mode moves items through it.
//
//   # Tasks
//
//   ## In progress
//   - [ ] Wire the parser
//     Files: core/parse/a.cpp, core/parse/b.cpp
//     Acceptance: ctest passes
//
//   ## Pending
//   - [ ] Fix parser
//
//   ## Done
//   - [x] Ship it (2024-05-01)
//
// A file is a ledger only when its first non-blank line is "# Tasks" (any
// letter case). Writers lock .TASKS.md.lock in the work tree around the read,
// the change and the rename, so concurrent changes are not lost.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::engine::tasksmd {

struct Task {
  std::string Subject;  // one line, trimmed
  std::string Body;     // lines joined with "\n"
  std::vector<std::string> Files;
  std::string Acceptance;
  std::string DoneDate;  // YYYY-MM-DD
  // Provenance, opaque here; values must not contain white space.
  std::string CreatedAt;
  std::string Origin;
  std::string Kind;

  bool HasProvenance() const { return !CreatedAt.empty() || !Origin.empty() || !Kind.empty(); }
  friend bool operator==(const Task&, const Task&) = default;
};

struct Tasks {
  std::string Path;  // the file read; empty when no ledger was read
  std::vector<Task> InProgress;
  std::vector<Task> Pending;
  std::vector<Task> Done;
  std::vector<Task> Backlog;

  // The block that tells a model what is in flight and queued; "" when
  // nothing is in progress or pending. Never ends with a line feed.
  std::string FormatForPrompt() const;

  // Replaces the file at Path by a rename; the file keeps its mode (0644
  // when new). Throws zov::Error ("tasksmd: ...").
  void Save() const;
};

// The ledger of work_dir: TASKS.md, else .zov/tasks.md; an empty record when
// there is none or when the file lacks the heading (warned once per path on
// stderr). Read failures other than a missing file throw.
Tasks Load(const std::string& work_dir);

// The grammar: text of a ledger file to a record (Path left empty), and back.
Tasks Parse(std::string_view text);
std::string Render(const Tasks& tasks);

// Appends a pending task with the trimmed subject, creating TASKS.md when
// there is no ledger; returns the number of pending tasks. Refuses to
// replace a TASKS.md that is not a ledger.
int AddPending(const std::string& work_dir, std::string_view subject);

// With nothing in progress, moves the first pending task to in progress:
// {task, true}. Otherwise {first in-progress task, false}, or {{}, false}
// when nothing is pending either.
std::pair<Task, bool> StartNext(const std::string& work_dir);

// Moves the first in-progress task to the end of Done with done_date.
std::pair<Task, bool> CompleteCurrent(const std::string& work_dir, std::string_view done_date);

// Records "Blocked: <reason>" as the last body line of the first in-progress
// task, replacing earlier "Blocked:" lines; the task stays in progress.
std::pair<Task, bool> BlockCurrent(const std::string& work_dir, std::string_view reason);

}  // namespace zov::engine::tasksmd
