// The two records of the semantic graph, Node and Edge, and the complete
// lists of node kinds and edge types.
//
// Identifiers are raw bytes held in std::string: 32 bytes (a NodeID of kind
// and payload) for content-addressed kinds, 16 random bytes for Workspace,
// Review and ReviewComment, whose payloads may change in place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zov::core::graph {

using NodeKind = std::string;
using EdgeType = std::string;

struct Node {
  std::string ID;
  NodeKind Kind;
  nlohmann::json Payload = nlohmann::json::object();
  int64_t CreatedAt = 0;  // Unix ms when the store first wrote it; not part of the ID
};

struct Edge {
  std::string Src;
  EdgeType Type;
  std::string Dst;
  std::string At;  // context node (as a rule the snapshot; for CALLS the call-site symbol); may be empty
  int64_t CreatedAt = 0;
};

// Node kinds.
inline constexpr std::string_view KindFile = "File";
inline constexpr std::string_view KindModule = "Module";
inline constexpr std::string_view KindSymbol = "Symbol";
inline constexpr std::string_view KindSnapshot = "Snapshot";
inline constexpr std::string_view KindChangeSet = "ChangeSet";
inline constexpr std::string_view KindChangeType = "ChangeType";
inline constexpr std::string_view KindWorkspace = "Workspace";
inline constexpr std::string_view KindReview = "Review";
inline constexpr std::string_view KindReviewComment = "ReviewComment";
inline constexpr std::string_view KindFinding = "Finding";
inline constexpr std::string_view KindVornMemory = "VornMemory";
inline constexpr std::string_view KindAuthorshipLog = "AuthorshipLog";
inline constexpr std::string_view KindIntent = "Intent";

inline constexpr std::array<std::string_view, 13> AllNodeKinds = {
    KindFile,      KindModule, KindSymbol,        KindSnapshot, KindChangeSet,  KindChangeType,     KindWorkspace,
    KindReview,    KindReviewComment, KindFinding, KindVornMemory, KindAuthorshipLog, KindIntent};

// Kinds whose nodes get random 16-byte identifiers and mutable payloads.
bool HasRandomID(std::string_view kind);

// Edge types, with their ends: from -> to (context).
inline constexpr std::string_view HAS_FILE = "HAS_FILE";            // Snapshot -> File
inline constexpr std::string_view CONTAINS = "CONTAINS";            // Module -> File (snapshot)
inline constexpr std::string_view DEFINES_IN = "DEFINES_IN";        // Symbol -> File (snapshot)
inline constexpr std::string_view IMPORTS = "IMPORTS";              // File -> imported File (snapshot)
inline constexpr std::string_view TESTS = "TESTS";                  // test File -> tested File (snapshot)
inline constexpr std::string_view CALLS = "CALLS";                  // caller File -> callee File (call-site Symbol)
inline constexpr std::string_view MODIFIES = "MODIFIES";            // ChangeSet -> File
inline constexpr std::string_view HAS = "HAS";                      // ChangeSet -> ChangeType
inline constexpr std::string_view AFFECTS = "AFFECTS";              // ChangeSet -> Module
inline constexpr std::string_view HAS_INTENT = "HAS_INTENT";        // ChangeSet -> Intent
inline constexpr std::string_view BASED_ON = "BASED_ON";            // Workspace -> base Snapshot
inline constexpr std::string_view HEAD_AT = "HEAD_AT";              // Workspace -> head Snapshot
inline constexpr std::string_view HAS_CHANGESET = "HAS_CHANGESET";  // Workspace -> ChangeSet
inline constexpr std::string_view FINDING_OF = "FINDING_OF";        // Finding -> Snapshot
inline constexpr std::string_view ATTRIBUTED_IN = "ATTRIBUTED_IN";  // AuthorshipLog -> Snapshot
inline constexpr std::string_view REVIEW_OF = "REVIEW_OF";          // Review -> reviewed node
inline constexpr std::string_view HAS_COMMENT = "HAS_COMMENT";      // Review -> ReviewComment
inline constexpr std::string_view ANCHORS_TO = "ANCHORS_TO";        // ReviewComment -> anchored node
inline constexpr std::string_view HAS_CI_RUN = "HAS_CI_RUN";        // Snapshot -> CI-run id (no node)
inline constexpr std::string_view SUPERSEDES = "SUPERSEDES";        // old git-head Snapshot -> new one

inline constexpr std::array<std::string_view, 20> AllEdgeTypes = {
    HAS_FILE,  CONTAINS,      DEFINES_IN, IMPORTS,       TESTS,     CALLS,       MODIFIES,
    HAS,       AFFECTS,       HAS_INTENT, BASED_ON,      HEAD_AT,   HAS_CHANGESET, FINDING_OF,
    ATTRIBUTED_IN, REVIEW_OF, HAS_COMMENT, ANCHORS_TO,   HAS_CI_RUN, SUPERSEDES};

}  // namespace zov::core::graph
