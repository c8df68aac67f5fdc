/*
 * Merges three versions of each path. mergeFile settles any path that is absent on a side or
 * unchanged on a side, and mergeUnits handles a path that differs on all three sides. For
 * languages with a unit walk, each version becomes a tree of units that stand on whole lines
 * (BuildTree), and FileMerge::Container merges that tree level by level. Container decides every
 * keyed unit through Decide, which calls Container again for a unit changed differently on both
 * sides. It then aligns units and gap lines with Diff3 and emits each chunk directly, by grafting,
 * or by line merge. Conflicts and counts gather in one shared vector and one MergeStats, and any
 * new conflict drops the container's text.
 */
#include "core/merge/merge.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/linediff.h"
#include "core/merge/diff3.h"

namespace zov::core::merge {

using parse::NodeType;

namespace {

// An empty line counts as blank, because all_of is true on an empty range.
bool IsBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Comment and attribute lines directly above a unit travel with it.
bool IsLeadingTrivia(std::string_view line, std::string_view lang) {
  // A line of only spaces and tabs is not trivia, so a blank line stops the upward climb in
  // AttachTrivia.
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos) return false;
  std::string_view t = line.substr(i);
  // For Python and Ruby only '#' lines count; slash comments and Rust attributes do not.
  if (lang == "py" || lang == "python" || lang == "rb" || lang == "ruby") return t.starts_with("#");
  // A leading "*" catches the continuation lines of a block comment.
  if (t.starts_with("//") || t.starts_with("/*") || t.starts_with("*")) return true;
  return (lang == "rs" || lang == "rust") && t.starts_with("#[");
}

// The unit's node widened to the syntax that cannot stand without it: the
// whole declaration of a single declarator, then export statements,
// decorators and decorated definitions around it.
std::pair<size_t, size_t> wrapperBytes(TSNode node) {
  TSNode n = node;
  // A lone declarator is widened to its declaration so the keyword travels with it, as in "const k
  // = 1;". With two declarators, as in "const a = 1, b = 2", each declarator keeps its narrow
  // span, shares a line, and falls to the line merge.
  if (NodeType(n) == "variable_declarator") {
    TSNode p = ts_node_parent(n);
    std::string_view pt = NodeType(p);
    if (pt == "lexical_declaration" || pt == "variable_declaration") {
      int declarators = 0;
      parse::ForEachChild(p, [&](TSNode c) { declarators += NodeType(c) == "variable_declarator"; });
      if (declarators == 1) n = p;
    }
  }
  // Climbs through any chain of wrapper parents, such as an export_statement around a widened
  // lexical_declaration.
  for (;;) {
    TSNode p = ts_node_parent(n);
    if (ts_node_is_null(p)) break;
    std::string_view t = NodeType(p);
    if (t != "decorator" && t != "export_statement" && t != "decorated_definition") break;
    n = p;
  }
  return {ts_node_start_byte(n), ts_node_end_byte(n)};
}

// [s, e) widened to whole lines when only blanks share its first and last
// lines; nullopt otherwise.
std::optional<std::pair<size_t, size_t>> LineSpan(std::string_view text, size_t s, size_t e) {
  // An inverted or out-of-range span is rejected, and the caller then drops the unit entirely.
  if (s > e || e > text.size()) return std::nullopt;
  size_t ls = s;
  // Walks back to the line start over spaces and tabs only; any other character before s means the
  // line holds other text.
  while (ls > 0 && text[ls - 1] != '\n') {
    if (text[ls - 1] != ' ' && text[ls - 1] != '\t') return std::nullopt;
    --ls;
  }
  // Trailing spaces, tabs and CR are skipped, and the span must then end at '\n' (which is
  // included) or at end of text. For example, "  f();\n" with s=2, e=6 gives {0, 7}.
  size_t le = e;
  while (le < text.size() && (text[le] == ' ' || text[le] == '\t' || text[le] == '\r')) ++le;
  if (le < text.size()) {
    if (text[le] != '\n') return std::nullopt;
    ++le;
  }
  return std::pair{ls, le};
}

// A unit laid out on whole lines of its version, with the units nested in it.
struct UNode {
  std::string key;
  std::shared_ptr<const MergeUnit> unit;
  // Both start and end begin as LineSpan's result; AttachTrivia later moves start up over leading
  // comment lines.
  size_t start = 0, end = 0;  // whole lines, leading comments included
  // own_start keeps the unit's first line so that AttachTrivia can bound the children below the
  // header line.
  size_t own_start = 0;       // start of the unit's own first line
  std::vector<UNode> kids;
};

// limit is the lowest offset a sibling's trivia may reach. It is the end of the previous sibling,
// or the start of the parent's interior for the first sibling.
void AttachTrivia(std::vector<UNode>& sibs, size_t limit, std::string_view text, std::string_view lang) {
  size_t prev_end = limit;
  for (UNode& u : sibs) {
    size_t s = u.start;
    // Moves start up one whole line at a time while the line above is trivia and does not reach
    // into the previous sibling.
    while (s > prev_end) {
      size_t ps = s - 1;
      while (ps > 0 && text[ps - 1] != '\n') --ps;
      if (ps < prev_end || !IsLeadingTrivia(text.substr(ps, s - ps), lang)) break;
      s = ps;
    }
    u.start = s;
    prev_end = u.end;
    // The children's limit is the line after the unit's own first line, so a child's comment
    // cannot climb onto the parent's header. A one-line unit uses its own end.
    size_t nl = text.find('\n', u.own_start);
    size_t inner = nl == std::string_view::npos || nl + 1 > u.end ? u.end : nl + 1;
    AttachTrivia(u.kids, inner, text, lang);
  }
}

// The units of one version that stand on whole lines, nested by span. A unit
// that shares a line with other text is left to the line merge, with every
// unit inside it.
std::vector<UNode> BuildTree(const FileUnits& fu) {
  // whole marks a candidate that lies on whole lines; the others are kept only to block the units
  // nested inside them.
  struct Cand {
    size_t s, e;
    bool whole;
    std::shared_ptr<MergeUnit> unit;
  };
  std::string_view text = fu.Content;
  std::vector<Cand> cands;
  for (const auto& u : fu.All) {
    // A unit without a raw syntax node cannot be placed and is left to the line merge.
    if (!u->RawNode) continue;
    auto [ws, we] = wrapperBytes(*u->RawNode);
    auto line = LineSpan(text, ws, we);
    if (line) cands.push_back({line->first, line->second, true, u});
    else if (ws <= we && we <= text.size()) cands.push_back({ws, we, false, u});
  }
  // Sorts by start, with the longer span first on ties, so an enclosing unit always precedes the
  // units inside it.
  std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
    return a.s != b.s ? a.s < b.s : a.e > b.e;
  });
  std::vector<int> parent;
  std::vector<size_t> kept;
  std::vector<std::pair<size_t, int>> stack;  // end, index into kept (-1: not a line unit)
  for (size_t i = 0; i < cands.size(); ++i) {
    const Cand& c = cands[i];
    while (!stack.empty() && stack.back().first <= c.s) stack.pop_back();
    // A candidate that crosses the end of the enclosing span, or that lies inside a unit that is
    // not on whole lines, is skipped. Its text stays in the gap lines.
    if (!stack.empty() && (c.e > stack.back().first || stack.back().second < 0)) continue;
    // A unit that shares its line still goes on the stack, so everything nested in it is skipped
    // too.
    if (!c.whole) {
      stack.push_back({c.e, -1});
      continue;
    }
    // The parent is an index into kept for the innermost enclosing whole-line unit, or -1 for a
    // root.
    parent.push_back(stack.empty() ? -1 : stack.back().second);
    kept.push_back(i);
    stack.push_back({c.e, static_cast<int>(kept.size() - 1)});
  }
  std::vector<std::vector<size_t>> kids(kept.size());
  std::vector<size_t> roots;
  // Children are grouped under their parent and keep the start order from the sort.
  for (size_t k = 0; k < kept.size(); ++k) (parent[k] < 0 ? roots : kids[static_cast<size_t>(parent[k])]).push_back(k);
  // The recursive lambda passes itself as self so it can build the subtree of each kid.
  auto make = [&](auto&& self, size_t k) -> UNode {
    const Cand& c = cands[kept[k]];
    // own_start is set from the line span before AttachTrivia moves start.
    UNode n{c.unit->Key.String(), c.unit, c.s, c.e, c.s, {}};
    for (size_t kid : kids[k]) n.kids.push_back(self(self, kid));
    return n;
  };
  std::vector<UNode> out;
  for (size_t r : roots) out.push_back(make(make, r));
  // Top-level trivia may reach back to offset 0 of the file.
  AttachTrivia(out, 0, text, fu.Lang);
  return out;
}

// One version of a container: the file, or a unit merged member by member.
struct Side {
  // text is always the whole version, and start/end bound the container inside it. Unit offsets
  // index the same text.
  std::string_view text;
  size_t start = 0, end = 0;
  const std::vector<UNode>* kids = nullptr;
};

struct Atom {
  const UNode* node = nullptr;  // a unit, or a line of text between units
  std::string_view text;
  // Gap lines and unit keys are interned separately. A unit id carries the high bit, so it never
  // equals a line id.
  uint32_t id = 0;
};

// Gives null for a side where the unit is absent, so a Conflict records which versions had the
// unit.
std::shared_ptr<const MergeUnit> Ref(const UNode* n) { return n ? n->unit : nullptr; }

class FileMerge {
 public:
  FileMerge(std::string path, std::string lang, std::vector<Conflict>& conflicts, MergeStats& stats)
      : path_(std::move(path)), lang_(std::move(lang)), conflicts_(conflicts), stats_(stats) {}

  // The merged text of the container, or nullopt when it holds a conflict
  // (appended to the conflicts). owner is null for the file itself.
  std::optional<std::string> Container(const Side& b, const Side& l, const Side& r, const UNode* ob,
                                       const UNode* ol, const UNode* orr) {
    // Counting conflicts from this point makes conflicts raised by nested Decide calls also null
    // this container's result.
    const size_t conflicts_before = conflicts_.size();
    static const std::vector<UNode> none;
    // Two units under one key string in a scope cannot be paired safely:
    // the whole container goes to the line merge.
    bool unique = Unique(b.kids) && Unique(l.kids) && Unique(r.kids);
    // When keys are not unique, the empty list turns every unit into plain gap lines for Diff3 and
    // the line merge.
    const std::vector<UNode>& kb = unique ? *b.kids : none;
    const std::vector<UNode>& kl = unique ? *l.kids : none;
    const std::vector<UNode>& kr = unique ? *r.kids : none;

    // Decide every unit first, so that a conflict is raised even for a
    // unit that no side places in the text.
    std::map<std::string, std::array<const UNode*, 3>> keys;
    // Each key gets one slot per version, and a null slot means the unit is absent there.
    // Decisions are made in key order and may recurse.
    for (const UNode& n : kb) keys[n.key][0] = &n;
    for (const UNode& n : kl) keys[n.key][1] = &n;
    for (const UNode& n : kr) keys[n.key][2] = &n;
    Decisions d;
    for (const auto& [key, v] : keys) d.map[key] = Decide(v[0], v[1], v[2], b.text, l.text, r.text);

    // All three versions share the interners, so an equal line or an equal key gets the same id on
    // every side.
    LineInterner lines, units;
    std::vector<Atom> ab = Atoms(b, kb, lines, units), al = Atoms(l, kl, lines, units), ar = Atoms(r, kr, lines, units);
    auto ids = [](const std::vector<Atom>& v) {
      std::vector<uint32_t> out;
      out.reserve(v.size());
      for (const Atom& a : v) out.push_back(a.id);
      return out;
    };
    // A unit's id depends only on its key, so Diff3 aligns units by identity and their content is
    // settled by the decisions.
    std::vector<uint32_t> ib = ids(ab), il = ids(al), ir = ids(ar);
    std::string out;
    bool gap_conflict = false;
    // same compares two id ranges for equal length and equal ids.
    auto same = [](const std::vector<uint32_t>& x, size_t xs, size_t xe, const std::vector<uint32_t>& y, size_t ys,
                   size_t ye) { return xe - xs == ye - ys && std::equal(x.begin() + xs, x.begin() + xe, y.begin() + ys); };
    for (const Diff3Chunk& c : Diff3(ib, il, ir)) {
      std::span<const Atom> O(ab.data() + c.OStart, c.OEnd - c.OStart), A(al.data() + c.AStart, c.AEnd - c.AStart),
          B(ar.data() + c.BStart, c.BEnd - c.BStart);
      // A stable chunk, a chunk changed only on left, or one changed the same on both sides, takes
      // left's atoms.
      if (c.Stable || same(ib, c.OStart, c.OEnd, ir, c.BStart, c.BEnd) ||
          same(il, c.AStart, c.AEnd, ir, c.BStart, c.BEnd)) {
        for (const Atom& a : A) EmitAtom(out, a, d);
      } else if (same(ib, c.OStart, c.OEnd, il, c.AStart, c.AEnd)) {
        for (const Atom& a : B) EmitAtom(out, a, d);
      } else if (!Resolve(out, O, A, B, d)) {
        gap_conflict = true;
      }
    }
    // A gap that could not be merged is charged to the owning unit. At file level the owner is
    // null, which gives a file-level BODY_DIVERGED.
    if (gap_conflict) OwnerConflict(ob, ob, ol, orr);

    // Every unit that was decided must be in the text.
    for (const auto& [key, dec] : d.map) {
      // Only a unit decided to Text must show up; a Removed or Conflicted unit emits nothing.
      if (dec.state != Decision::Text) continue;
      // A unit placed through the line merge counts as placed only when its decided text occurs
      // literally in the output. A unit emitted directly always counts.
      bool placed = d.emitted.count(key) && (!d.in_text.count(key) || out.find(dec.text) != std::string::npos);
      if (!placed) {
        const auto& v = keys[key];
        // The conflict is keyed on the base unit when present, otherwise on left's, otherwise on
        // right's.
        OwnerConflict(v[0] ? v[0] : v[1] ? v[1] : v[2], v[0], v[1], v[2]);
      }
    }
    if (conflicts_.size() != conflicts_before) return std::nullopt;
    return out;
  }

 private:
  struct Decision {
    // Removed is the default, which covers a unit deleted cleanly or absent on every side.
    enum State { Removed, Text, Conflicted } state = Removed;
    std::string text;
  };
  struct Decisions {
    std::map<std::string, Decision> map;
    // emitted makes each key appear at most once, even when Diff3 yields it in both the left and
    // right runs, as for a moved unit.
    std::unordered_set<std::string> emitted;
    std::unordered_set<std::string> in_text;  // placed inside line-merged text
  };

  static bool Unique(const std::vector<UNode>* kids) {
    // The string_views point into the nodes' keys, which outlive this set.
    std::unordered_set<std::string_view> seen;
    for (const UNode& n : *kids)
      if (!seen.insert(n.key).second) return false;
    return true;
  }

  static std::vector<Atom> Atoms(const Side& s, const std::vector<UNode>& kids, LineInterner& lines,
                                 LineInterner& units) {
    std::vector<Atom> out;
    auto gap = [&](size_t from, size_t to) {
      // The text between units is split into line atoms, each interned for Diff3.
      for (std::string_view line : SplitLines(s.text.substr(from, to - from)))
        out.push_back(Atom{nullptr, line, lines.Intern(line)});
    };
    size_t pos = s.start;
    for (const UNode& n : kids) {
      gap(pos, n.start);
      // The unit atom's text is the widened span with its trivia; Resolve uses it when the run
      // falls to the line merge.
      out.push_back(Atom{&n, s.text.substr(n.start, n.end - n.start), 0x80000000u | units.Intern(n.key)});
      pos = n.end;
    }
    gap(pos, s.end);
    return out;
  }

  static void Emit(std::string& out, std::string_view text) {
    if (text.empty()) return;
    // A newline is added first when the output ends mid-line, so emitted text never continues a
    // previous line.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += text;
  }

  void EmitAtom(std::string& out, const Atom& a, Decisions& d) {
    if (!a.node) return Emit(out, a.text);
    // A second occurrence of a key is dropped. Removed and Conflicted units are marked as emitted
    // but write nothing.
    if (!d.emitted.insert(a.node->key).second) return;
    const Decision& dec = d.map[a.node->key];
    if (dec.state == Decision::Text) Emit(out, dec.text);
  }

  // Keeps only non-blank gap lines. Two runs that match here differ only in their units and blank
  // lines.
  static std::vector<uint32_t> Filtered(std::span<const Atom> v) {
    std::vector<uint32_t> out;
    for (const Atom& a : v)
      if (!a.node && !IsBlank(a.text)) out.push_back(a.id);
    return out;
  }

  // Both sides changed the run between two stable atoms. When one side only
  // added, removed or moved units there, its units are grafted onto the
  // other side's run; otherwise the run is merged by lines.
  bool Resolve(std::string& out, std::span<const Atom> O, std::span<const Atom> A, std::span<const Atom> B,
               Decisions& d) {
    std::vector<uint32_t> fo = Filtered(O);
    if (Filtered(B) == fo) return Graft(out, A, B, d), true;
    if (Filtered(A) == fo) return Graft(out, B, A, d), true;
    auto join = [](std::span<const Atom> v) {
      std::string s;
      for (const Atom& a : v) s += a.text;
      return s;
    };
    // Joins each run's atom texts, units included, and merges them as plain text. An unclean merge
    // returns false, and the caller raises a conflict on the owner.
    LineMergeResult m = LineMerge3(join(O), join(A), join(B));
    if (!m.Clean) return false;
    Emit(out, m.Text);
    // Marks every unit of both runs as emitted so it is not written again. in_text makes Container
    // check afterward that the decided text is in the output.
    for (std::span<const Atom> side : {A, B})
      for (const Atom& a : side)
        if (a.node && d.emitted.insert(a.node->key).second) d.in_text.insert(a.node->key);
    return true;
  }

  void Graft(std::string& out, std::span<const Atom> host, std::span<const Atom> donor, Decisions& d) {
    // Maps each host unit's key to its position in the host run.
    std::unordered_map<std::string_view, size_t> at;
    for (size_t i = 0; i < host.size(); ++i)
      if (host[i].node) at[host[i].node->key] = i;
    struct Insert {
      size_t pos;
      std::vector<const Atom*> atoms;
    };
    std::vector<Insert> inserts;
    auto blank = [&](size_t k) { return !donor[k].node && IsBlank(donor[k].text); };
    for (size_t j = 0; j < donor.size(); ++j) {
      const Atom& a = donor[j];
      // Grafting skips gap lines, units the host already has, and units already emitted. A unit
      // deleted by the donor stays in the host, and its Removed decision writes nothing.
      if (!a.node || at.count(a.node->key) || d.emitted.count(a.node->key)) continue;
      std::optional<size_t> pos;
      bool after = true;
      // Anchors to the nearest earlier donor unit that the host also has, and inserts right after
      // it.
      for (size_t k = j; k-- > 0 && !pos;)
        if (donor[k].node && at.count(donor[k].node->key)) pos = at[donor[k].node->key] + 1;
      // Failing that, the unit is placed before the nearest later shared unit.
      for (size_t k = j + 1; k < donor.size() && !pos; ++k)
        if (donor[k].node && at.count(donor[k].node->key)) pos = at[donor[k].node->key], after = false;
      // With no shared unit, the unit goes to the end when donor text precedes it or no text
      // follows it, and to the start otherwise.
      if (!pos) {
        bool text_before = false, text_after = false;
        for (size_t k = 0; k < donor.size(); ++k)
          if (!donor[k].node && !IsBlank(donor[k].text)) (k < j ? text_before : text_after) = true;
        after = text_before || !text_after;
        pos = after ? host.size() : 0;
      }
      // Keep the blank lines that separate the unit on the donor side.
      Insert ins{*pos, {}};
      if (after) {
        size_t k = j;
        while (k > 0 && blank(k - 1)) --k;
        for (; k < j; ++k) ins.atoms.push_back(&donor[k]);
        ins.atoms.push_back(&a);
      } else {
        ins.atoms.push_back(&a);
        for (size_t k = j + 1; k < donor.size() && blank(k); ++k) ins.atoms.push_back(&donor[k]);
      }
      inserts.push_back(std::move(ins));
    }
    // A stable sort keeps donor order among inserts at the same host position.
    std::stable_sort(inserts.begin(), inserts.end(), [](const Insert& x, const Insert& y) { return x.pos < y.pos; });
    size_t next = 0;
    // Inserts at position i are written before host[i], and position host.size() comes after the
    // last host atom.
    for (size_t i = 0; i <= host.size(); ++i) {
      for (; next < inserts.size() && inserts[next].pos == i; ++next)
        for (const Atom* a : inserts[next].atoms) EmitAtom(out, *a, d);
      if (i < host.size()) EmitAtom(out, host[i], d);
    }
  }

  Decision Decide(const UNode* b, const UNode* l, const UNode* r, std::string_view tb_all, std::string_view tl_all,
                  std::string_view tr_all) {
    // The compared text includes attached comments, so a changed leading comment counts as a
    // change to the unit.
    auto text = [](const UNode* n, std::string_view all) { return all.substr(n->start, n->end - n->start); };
    // Every decided key is counted, including nested ones decided during recursion.
    ++stats_.UnitsTotal;
    Decision d;
    auto take = [&](std::string_view t) {
      d.state = Decision::Text;
      d.text = std::string(t);
    };
    auto conflict = [&](std::string_view kind, const UNode* keyed, const char* fmt_message) {
      conflicts_.push_back(Conflict{std::string(kind), keyed->unit->Key,
                                    fmt::format(fmt::runtime(fmt_message), keyed->unit->Name), Ref(b), Ref(l), Ref(r),
                                    "", "", {}});
      d.state = Decision::Conflicted;
    };
    // The unit is new. If both sides created it with different text it conflicts; otherwise the
    // single or identical text is taken.
    if (!b) {
      if (l && r && text(l, tl_all) != text(r, tr_all)) {
        conflict(CONCURRENT_CREATE, l, "Unit {} created on both sides with different content");
      } else {
        take(l ? text(l, tl_all) : text(r, tr_all));
      }
    } else {
      std::string_view tb = text(b, tb_all);
      bool l_same = l && text(l, tl_all) == tb, r_same = r && text(r, tr_all) == tb;
      // Absent on both sides, the unit stays Removed and counts as auto-merged.
      if (!l && !r) {
      } else if (!l) {
        if (!r_same) conflict(DELETE_vs_MODIFY, b, "Unit {} deleted on left but modified on right");
      } else if (!r) {
        if (!l_same) conflict(MODIFY_vs_DELETE, b, "Unit {} modified on left but deleted on right");
      } else if (r_same || text(l, tl_all) == text(r, tr_all)) {
        take(text(l, tl_all));
      } else if (l_same) {
        take(text(r, tr_all));
      } else {
        // Both sides changed the unit differently. Its interior is merged like a container over
        // its own children, within the full version texts. Conflicts inside are already recorded,
        // so none is added here.
        auto merged = Container(Side{tb_all, b->start, b->end, &b->kids}, Side{tl_all, l->start, l->end, &l->kids},
                                Side{tr_all, r->start, r->end, &r->kids}, b, l, r);
        if (merged) take(*merged);
        else d.state = Decision::Conflicted;
      }
    }
    // Each decision counts either as conflicted or as auto-merged.
    ++(d.state == Decision::Conflicted ? stats_.UnitsConflicted : stats_.UnitsAutoMerged);
    return d;
  }

  // Both sides changed the text of a unit (owner; null for the file itself)
  // in one place, differently.
  void OwnerConflict(const UNode* owner, const UNode* b, const UNode* l, const UNode* r) {
    Conflict c;
    c.Base = Ref(b), c.Left = Ref(l), c.Right = Ref(r);
    // A file-level conflict sets only File in the key, and its message names the path.
    if (!owner) {
      c.Kind = BODY_DIVERGED;
      c.UnitKey.File = path_;
      c.Message = fmt::format("Unit {} modified on both sides", path_);
      conflicts_.push_back(std::move(c));
      return;
    }
    const MergeUnit& u = *owner->unit;
    c.UnitKey = u.Key;
    // A side where the unit is absent takes base's signature, and so counts as unchanged.
    if (u.Kind == UnitFunction || u.Kind == UnitMethod) {
      const std::string& bs = b ? b->unit->Signature : u.Signature;
      const std::string& ls = l ? l->unit->Signature : bs;
      const std::string& rs = r ? r->unit->Signature : bs;
      // A signature conflict needs a base and three pairwise different signatures, for example
      // f(a) against f(a, b) and f(a, c).
      if (b && ls != bs && rs != bs && ls != rs) {
        c.Kind = API_SIGNATURE_DIVERGED;
        c.Message = fmt::format("Function {} signature changed on both sides", u.Name);
        c.LeftDiff = bs + " -> " + ls;
        c.RightDiff = bs + " -> " + rs;
      } else {
        c.Kind = BODY_DIVERGED;
        c.Message = fmt::format("Function {} body modified on both sides", u.Name);
      }
    } else if (u.Kind == UnitClass) {
      c.Kind = BODY_DIVERGED;
      c.Message = fmt::format("Class {} modified on both sides", u.Name);
    } else if (u.Kind == UnitConst || u.Kind == UnitVariable) {
      c.Kind = CONST_VALUE_CONFLICT;
      c.Message = fmt::format("Constant {} value changed on both sides", u.Name);
    } else if (u.Kind == UnitImport) {
      c.Kind = IMPORT_ALIAS_CONFLICT;
      c.Message = fmt::format("Import {} changed on both sides", u.Name);
    } else {
      c.Kind = BODY_DIVERGED;
      c.Message = fmt::format("Unit {} modified on both sides", u.Name);
    }
    conflicts_.push_back(std::move(c));
  }

  std::string path_, lang_;
  std::vector<Conflict>& conflicts_;
  MergeStats& stats_;
};

Conflict FileConflict(std::string_view kind, const std::string& path, std::string message) {
  Conflict c;
  c.Kind = std::string(kind);
  c.UnitKey.File = path;
  c.Message = std::move(message);
  return c;
}

}  // namespace

Merger::Merger() : extractor_(NewExtractor()) {}

Merger NewMerger() { return Merger(); }

namespace {

using Content = const std::optional<std::string>*;

// A path missing from the set and one mapped to nullopt both give null, which means absent.
Content Lookup(const FileSet& set, const std::string& path) {
  auto it = set.find(path);
  return it == set.end() || !it->second ? nullptr : &it->second;
}

struct FileOutcome {
  std::optional<std::string> content;
  std::vector<Conflict> conflicts;
};

}  // namespace

namespace {

FileOutcome mergeUnits(Extractor& x, const std::string& path, const std::string& base, const std::string& left,
                       const std::string& right, std::string_view lang, MergeStats& stats) {
  FileOutcome out;
  FileUnits fb, fl, fr;
  std::vector<UNode> tb, tl, tr;
  // Without a unit walk the trees stay empty, so Container merges the whole file by lines.
  if (HasUnitWalk(lang)) {
    auto extract = [&](const std::string& content, const char* which) {
      try {
        return x.ExtractUnits(path, content, lang);
      } catch (const std::exception& e) {
        // The error names the version that failed, and MergeFiles adds the path around it.
        throw Error(fmt::format("extracting {} units", which), e);
      }
    };
    fb = extract(base, "base");
    fl = extract(left, "left");
    fr = extract(right, "right");
    tb = BuildTree(fb), tl = BuildTree(fl), tr = BuildTree(fr);
  }
  FileMerge fm(path, std::string(lang), out.conflicts, stats);
  out.content = fm.Container(Side{base, 0, base.size(), &tb}, Side{left, 0, left.size(), &tl},
                             Side{right, 0, right.size(), &tr}, nullptr, nullptr, nullptr);
  // Any conflict leaves the file without content, matching Container's nullopt.
  if (!out.conflicts.empty()) out.content.reset();
  return out;
}

FileOutcome mergeFile(Extractor& x, const std::string& path, Content b, Content l, Content r, std::string_view lang,
                      MergeStats& stats) {
  FileOutcome out;
  auto conflict = [&](std::string_view kind, const char* message) {
    out.conflicts.push_back(FileConflict(kind, path, message));
  };
  // The file is absent in base. Both creating it with different bytes conflicts; otherwise the
  // present or identical content is taken.
  if (!b) {
    if (l && r && **l != **r) conflict(CONCURRENT_CREATE, "File created on both sides with different content");
    else if (l) out.content = **l;
    else if (r) out.content = **r;
    return out;
  }
  // Left deleted the file. With right unchanged or also deleted, the result has no content, and
  // the path is absent.
  if (!l) {
    if (r && **r != **b) conflict(DELETE_vs_MODIFY, "File deleted on left but modified on right");
    return out;
  }
  if (!r) {
    if (**l != **b) conflict(MODIFY_vs_DELETE, "File modified on left but deleted on right");
    return out;
  }
  // Unit extraction runs only when all three versions differ.
  if (**l == **r || **r == **b) {
    out.content = **l;
  } else if (**l == **b) {
    out.content = **r;
  } else {
    return mergeUnits(x, path, **b, **l, **r, lang, stats);
  }
  return out;
}

}  // namespace

MergeResult Merger::MergeFiles(const FileSet& base, const FileSet& left, const FileSet& right, std::string_view lang) {
  MergeResult result;
  // The path set is unordered, so conflicts from different paths follow hash order.
  std::unordered_set<std::string> paths;
  for (const FileSet* set : {&base, &left, &right})
    for (const auto& [path, _] : *set) paths.insert(path);
  for (const std::string& path : paths) {
    FileOutcome f;
    try {
      f = mergeFile(extractor_, path, Lookup(base, path), Lookup(left, path), Lookup(right, path), lang, result.Stats);
    } catch (const std::exception& e) {
      throw Error(fmt::format("merging {}", path), e);
    }
    if (!f.conflicts.empty()) {
      result.Success = false;
      for (Conflict& c : f.conflicts) result.Conflicts.push_back(std::move(c));
    }
    // Every path with content is counted, including ones that were unchanged on every side.
    if (f.content) {
      result.Files[path] = std::move(*f.content);
      ++result.Stats.FilesModified;
    }
  }
  return result;
}

MergeResult Merge3Way(const std::optional<std::string>& base, const std::optional<std::string>& left,
                      const std::optional<std::string>& right, std::string_view lang) {
  Merger m = NewMerger();
  // A nullopt argument becomes a path mapped to nullopt, which Lookup treats as absent.
  return m.MergeFiles(FileSet{{"file", base}}, FileSet{{"file", left}}, FileSet{{"file", right}}, lang);
}

}  // namespace zov::core::merge
