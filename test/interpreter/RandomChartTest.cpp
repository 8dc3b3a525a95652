// Seeded random charts (compound and parallel states, histories, finals, deep
// initials, eventless and event transitions across regions, target lists),
// each run through a few events: after every microstep the configuration
// that the onentry and onexit lines give must be a legal one, entered in
// document order, and equal the interpreter's once it is idle.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "Support.h"
#include "common/LogCapture.h"

namespace tavrix {
namespace test {
namespace {

// How many charts and how many events each: enough that entry faults show up
// in a few of them, few enough for a run of a second or two.
const unsigned kCharts = 500;  // TAVRIX_RANDOM_CHARTS overrides
const unsigned kEventsPerChart = 8;
// Eventless transitions hold the condition "budget", true this many times per
// event, so that no chart loops for ever.
const int kEventlessBudget = 12;

enum Kind { ATOMIC, COMPOUND, PARALLEL, FINAL, HISTORY };

struct Node {
  std::string id;
  Kind kind = ATOMIC;
  int parent = -1;  // -1: the root
  bool deep = false;  // history
  std::vector<int> children;  // states and histories, in document order
  int order = 0;  // position in document order
  std::string initial, initialElement, historyDefault;
  std::vector<std::string> transitions;
};

class Chart {
 public:
  explicit Chart(unsigned seed) : _random(seed) {
    int tops = 1 + pick(2);
    for (int i = 0; i < tops; ++i) addState(-1, 0, false);
    if (chance(10)) addNode(-1, FINAL);
    int order = 0;
    for (int top : _top) number(top, order);
    for (const Node& n : _nodes)
      if (n.kind == COMPOUND || n.kind == PARALLEL) _transitionEvents.push_back("done.state." + n.id);
    for (size_t n = 0; n < _nodes.size(); ++n) decorate(static_cast<int>(n));
  }

  std::string document() const {
    std::string body;
    for (int top : _top) body += write(top);
    return "<scxml datamodel='recording'>" + body + "</scxml>";
  }

  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (unsigned i = 0; i < kEventsPerChart; ++i) names.push_back(_events[pick(_events.size())]);
    return names;
  }

  const Node* byId(const std::string& id) const {
    for (const Node& n : _nodes)
      if (n.id == id) return &n;
    return nullptr;
  }

  // The rules of a legal configuration; empty when they hold.
  std::string violation(const std::set<std::string>& active) const {
    size_t topActive = 0;
    for (int top : _top) topActive += active.count(_nodes[top].id);
    if (!active.empty() && topActive != 1)
      return std::to_string(topActive) + " active children of the root";
    for (const std::string& id : active) {
      const Node* n = byId(id);
      if (n->parent >= 0 && !active.count(_nodes[n->parent].id))
        return id + " is active without its parent";
      size_t states = 0, in = 0;
      for (int c : n->children) {
        if (_nodes[c].kind == HISTORY) continue;
        ++states;
        in += active.count(_nodes[c].id);
      }
      if (n->kind == COMPOUND && in != 1)
        return "compound " + id + " has " + std::to_string(in) + " active children";
      if (n->kind == PARALLEL && in != states)
        return "parallel " + id + " has " + std::to_string(in) + " of " +
               std::to_string(states) + " regions active";
    }
    return "";
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(_random); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  int addNode(int parent, Kind kind) {
    Node n;
    n.kind = kind;
    n.parent = parent;
    n.id = (kind == HISTORY ? "h" : "s") + std::to_string(_nodes.size());
    _nodes.push_back(n);
    int index = static_cast<int>(_nodes.size()) - 1;
    if (parent >= 0) _nodes[parent].children.push_back(index);
    else _top.push_back(index);
    return index;
  }

  // A state with its subtree; regions of a parallel state are never final.
  void addState(int parent, int depth, bool region) {
    Kind kind = ATOMIC;
    int roll = static_cast<int>(pick(100));
    if (depth < 3 && roll < 40) kind = COMPOUND;
    else if (depth < 3 && roll < 65) kind = PARALLEL;
    int s = addNode(parent, kind);
    if (kind == ATOMIC) return;
    if (chance(30)) {
      int h = addNode(s, HISTORY);
      _nodes[h].deep = chance(50);
    }
    int children = 2 + static_cast<int>(pick(2));
    for (int i = 0; i < children; ++i) addState(s, depth + 1, kind == PARALLEL);
    if (kind == COMPOUND && !region && chance(25)) addNode(s, FINAL);
    if (kind == COMPOUND && chance(25)) addNode(s, FINAL);
  }

  bool isState(int n) const { return _nodes[n].kind != HISTORY; }
  bool inside(int n, int ancestor) const {
    for (int p = _nodes[n].parent; p >= 0; p = _nodes[p].parent)
      if (p == ancestor) return true;
    return false;
  }
  void descendants(int n, std::vector<int>& out, bool states) const {
    for (int c : _nodes[n].children) {
      if (!states || isState(c)) out.push_back(c);
      descendants(c, out, states);
    }
  }
  // Whether two targets can be entered together: their positions (a history
  // stands for its parent) lie in different regions of a parallel state.
  bool compatible(int a, int b) const {
    if (a == b) return false;
    int pa = _nodes[a].kind == HISTORY ? _nodes[a].parent : a;
    int pb = _nodes[b].kind == HISTORY ? _nodes[b].parent : b;
    if (pa == pb || inside(pa, pb) || inside(pb, pa)) return false;
    for (int q = _nodes[pa].parent; q >= 0; q = _nodes[q].parent)
      if (inside(pb, q)) return _nodes[q].kind == PARALLEL;
    return false;
  }
  // One target, or a list of targets in different regions of one parallel
  // state, drawn from `pool`.
  std::string targets(const std::vector<int>& pool) {
    std::vector<int> chosen{pool[pick(pool.size())]};
    int more = chance(35) ? 1 + static_cast<int>(pick(2)) : 0;
    for (int tries = 0; more > 0 && tries < 12; ++tries) {
      int c = pool[pick(pool.size())];
      bool ok = true;
      for (int k : chosen) ok = ok && compatible(k, c);
      if (ok) {
        chosen.push_back(c);
        --more;
      }
    }
    std::string ids;
    for (int c : chosen) ids += (ids.empty() ? "" : " ") + _nodes[c].id;
    return ids;
  }

  void number(int n, int& order) {
    _nodes[n].order = order++;
    for (int c : _nodes[n].children) number(c, order);
  }

  void decorate(int n) {
    Node& node = _nodes[n];
    if (node.kind == COMPOUND) {
      std::vector<int> inner;
      descendants(n, inner, true);
      int roll = static_cast<int>(pick(100));
      if (roll < 30) node.initial = _nodes[inner[pick(inner.size())]].id;
      else if (roll < 45) node.initialElement = targets(inner);
    }
    if (node.kind == HISTORY) {
      std::vector<int> pool;
      if (node.deep) {
        descendants(node.parent, pool, true);
      } else {
        for (int c : _nodes[node.parent].children)
          if (isState(c)) pool.push_back(c);
      }
      node.historyDefault = _nodes[pool[pick(pool.size())]].id;
      return;
    }
    if (node.kind == FINAL) return;
    std::vector<int> everything;
    for (size_t i = 0; i < _nodes.size(); ++i) everything.push_back(static_cast<int>(i));
    std::vector<int> children;
    for (int c : node.children)
      if (isState(c)) children.push_back(c);
    int count = static_cast<int>(pick(3));
    for (int i = 0; i < count; ++i) {
      std::string attrs;
      // Done events can feed each other, so their transitions spend the
      // budget too.
      const std::string& event = _transitionEvents[pick(_transitionEvents.size())];
      if (chance(30)) attrs += " cond='budget'";
      else if (event.rfind("done.", 0) == 0) attrs += " event='" + event + "' cond='budget'";
      else attrs += " event='" + event + "'";
      if (!children.empty() && chance(45)) {
        // Within the same child: such transitions do not preempt each other.
        attrs += " target='" + _nodes[children[pick(children.size())]].id + "'";
      } else if (chance(85)) {
        attrs += " target='" + targets(everything) + "'";
      }
      if (chance(20)) attrs += " type='internal'";
      node.transitions.push_back("<transition" + attrs + "><log expr='t " + node.id + "." +
                                 std::to_string(i) + "'/></transition>");
    }
  }

  std::string write(int n) const {
    const Node& node = _nodes[n];
    if (node.kind == HISTORY) {
      return "<history id='" + node.id + "' type='" + (node.deep ? "deep" : "shallow") +
             "'><transition target='" + node.historyDefault + "'/></history>";
    }
    const char* tag = node.kind == PARALLEL ? "parallel" : node.kind == FINAL ? "final" : "state";
    std::string out = std::string("<") + tag + " id='" + node.id + "'";
    if (!node.initial.empty()) out += " initial='" + node.initial + "'";
    out += "><onentry><log expr='enter " + node.id + "'/></onentry><onexit><log expr='exit " +
           node.id + "'/></onexit>";
    if (!node.initialElement.empty())
      out += "<initial><transition target='" + node.initialElement + "'/></initial>";
    for (const std::string& t : node.transitions) out += t;
    for (int c : node.children) out += write(c);
    return out + "</" + tag + ">";
  }

  std::mt19937 _random;
  std::vector<Node> _nodes;
  std::vector<int> _top;
  std::vector<std::string> _events{"a", "b", "c"};
  std::vector<std::string> _transitionEvents{"a", "b", "c", "a", "b", "c"};
};

// Replays printed lines on a configuration, checking after each microstep
// (a run of entries ends it) and that entries and exits keep their orders.
class Replay {
 public:
  explicit Replay(const Chart& chart) : _chart(chart) {}

  std::string feed(const std::string& printed) {
    std::istringstream in(printed);
    std::string line;
    while (std::getline(in, line)) {
      bool enter = line.rfind("enter ", 0) == 0, exit = line.rfind("exit ", 0) == 0;
      if (!enter && _entering) {
        if (std::string v = endOfMicrostep(); !v.empty()) return v;
      }
      if (enter || exit) {
        const std::string id = line.substr(enter ? 6 : 5);
        const Node* n = _chart.byId(id);
        if (n == nullptr) return "unknown state in '" + line + "'";
        if (enter) {
          if (!_active.insert(id).second) return id + " entered while active";
          if (_entering && n->order <= _lastOrder) return id + " entered out of document order";
          _lastOrder = n->order;
        } else {
          if (!_active.erase(id)) return id + " exited while not active";
          if (_exiting && n->order >= _lastOrder) return id + " exited out of order";
          _lastOrder = n->order;
        }
      }
      _entering = enter;
      _exiting = exit;
    }
    if (_entering) return endOfMicrostep();
    return "";
  }

  const std::set<std::string>& active() const { return _active; }

 private:
  std::string endOfMicrostep() {
    _entering = false;
    return _chart.violation(_active);
  }

  const Chart& _chart;
  std::set<std::string> _active;
  bool _entering = false, _exiting = false;
  int _lastOrder = 0;
};

std::set<std::string> ids(Interpreter& interpreter) {
  std::set<std::string> result;
  for (const dom::Node& s : interpreter.getConfiguration()) result.insert(s.getAttribute("id"));
  return result;
}

TEST(InterpreterRandomCharts, EveryMicrostepLeavesALegalConfiguration) {
  unsigned failed = 0;
  unsigned charts = kCharts;
  if (const char* count = std::getenv("TAVRIX_RANDOM_CHARTS")) charts = std::stoul(count);
  for (unsigned seed = 1; seed <= charts; ++seed) {
    Chart chart(seed);
    std::string doc = chart.document();
    std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(doc));
    std::vector<std::string> events = chart.events();
    RecordingDataModel::reset();
    RecordingDataModel::script().recordEvents = false;
    RecordingDataModel::script().trueTimes["budget"] = kEventlessBudget;
    LogCapture errors;
    Replay replay(chart);
    std::string problem;
    {
      StdoutCapture out;
      interpreter->start();
      interpreter->waitForStabilization();
      problem = replay.feed(out.take());
    }
    for (size_t e = 0; e < events.size() && problem.empty(); ++e) {
      {
        std::lock_guard<std::mutex> lock(RecordingDataModel::script().mutex);
        RecordingDataModel::script().trueTimes["budget"] = kEventlessBudget;
        RecordingDataModel::script().calls.clear();
      }
      StdoutCapture out;
      deliver(*interpreter, events[e]);
      problem = replay.feed(out.take());
      if (problem.empty() && ids(*interpreter) != replay.active())
        problem = "the interpreter's configuration differs from the entries and exits";
      if (!problem.empty()) problem = "after event '" + events[e] + "': " + problem;
    }
    {
      StdoutCapture out;  // the exit lines of the destructor
      interpreter.reset();
    }
    if (problem.empty() && errors.count("", google::GLOG_ERROR) != 0)
      problem = "error logged: " + errors.lines().front().text;
    if (!problem.empty()) {
      ADD_FAILURE() << "seed " << seed << ": " << problem << "\n" << doc;
      if (++failed == 3) break;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace tavrix
