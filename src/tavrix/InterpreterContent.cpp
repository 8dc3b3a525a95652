// Executable content (raise, if, foreach, log, assign, validate, script,
// send, cancel) and the initialisation of data elements.
//
// Content is read from the document once into records (its kind, the
// attributes it uses, its element children) and run from those: an element of
// the indexed document keeps its record for the index's life; content outside
// the index (the top-level scripts run before it is built) is read for the
// one run.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterEngine.h"
#include "tavrix/InterpreterIndex.h"
#include "tavrix/InterpreterText.h"

namespace tavrix {

namespace {

// ELSEIF, ELSE and INVOKE have kinds of their own so that they are not taken for containers, whose
// children are simply run.
enum ContentKind {
  RAISE, IF, ELSEIF, ELSE, FOREACH, LOG_, ASSIGN, VALIDATE, SCRIPT, SEND, CANCEL,
  INVOKE, CONTAINER
};

// The elements of executable content, tried in this order.
const struct {
  const char* tag;
  ContentKind kind;
} kContentKinds[] = {{"raise", RAISE},   {"if", IF},         {"elseif", ELSEIF},
                     {"else", ELSE},     {"foreach", FOREACH}, {"log", LOG_},
                     {"assign", ASSIGN}, {"validate", VALIDATE}, {"script", SCRIPT},
                     {"send", SEND},     {"cancel", CANCEL}, {"invoke", INVOKE}};

// Tag names compare without regard to case; any other element is a container.
ContentKind contentKind(const std::string& tag) {
  for (const auto& entry : kContentKinds)
    if (iequalsAscii(tag, entry.tag)) return entry.kind;
  return CONTAINER;
}

// Runs `pop` when the scope is left, also through an exception.
class ContextGuard {
 public:
  // Pushes nothing itself: it must be made only after pushContext has succeeded, or the destructor
  // would pop a context that belongs to someone else.
  explicit ContextGuard(DataModel* dataModel) : _dataModel(dataModel) {}
  // Destructors are noexcept by default, so an Event that escaped from here would end the process;
  // it is logged instead.
  ~ContextGuard() {
    try {
      _dataModel->popContext();
    } catch (const Event& e) {
      LOG(ERROR) << "Cannot pop the context of a foreach element:" << std::endl
                 << e << std::endl;
    }
  }

 private:
  DataModel* _dataModel;
};

}  // namespace

// One element of executable content as read from the document.
struct ContentRecord {
  // Keeps an absent attribute apart from an empty one: a raise element with event="" still queues
  // an event with an empty name, while one without the attribute queues nothing.
  struct Attribute {
    bool present = false;
    std::string value;
  };
  ContentKind kind = CONTAINER;
  // Kept because send works on the element itself and readAlternatives searches below it.
  dom::Node node;
  std::string tag;
  // Only those that readContent looks up for the record's kind are filled; the others stay not
  // present.
  Attribute event, cond, array, item, index, expr, location, schema, src, sendidexpr, sendid;
  bool hasChildNodes = false;
  bool firstChildIsText = false;  // script: its first child node is a text node
  std::string text;               // script: that node's value
  // Filled only for if, elseif, else, foreach and containers, the kinds whose children can be run.
  std::vector<std::unique_ptr<ContentRecord>> children;  // element children, in order
  // These point into `children`, which owns the records, so they are valid as long as this record
  // is.
  std::vector<const ContentRecord*> branch;  // if: children before the first elseif or else
  // if: the descendants named exactly elseif and the first named exactly
  // else, read when the condition first fails.
  bool alternativesRead = false;
  std::vector<std::unique_ptr<ContentRecord>> elseifs;
  // Null when the search finds no else element, and until that search has been made.
  std::unique_ptr<ContentRecord> otherwise;
};

namespace {

// Reads the whole subtree in one go by calling itself for the children, so later runs need no walk
// of the document. The exception is the alternatives of an if, which wait for readAlternatives.
std::unique_ptr<ContentRecord> readContent(const dom::Node& node) {
  std::unique_ptr<ContentRecord> r(new ContentRecord());
  r->node = node;
  r->tag = node.getTagName();
  r->kind = contentKind(r->tag);
  r->hasChildNodes = node.hasChildNodes();
  auto read = [&node](const char* name, ContentRecord::Attribute& attribute) {
    attribute.present = node.lookupAttribute(name, attribute.value);
  };
  switch (r->kind) {
    case RAISE: read("event", r->event); break;
    case IF:
    case ELSEIF: read("cond", r->cond); break;
    case FOREACH:
      read("array", r->array);
      read("item", r->item);
      read("index", r->index);
      break;
    case LOG_: read("expr", r->expr); break;
    case ASSIGN:
      read("location", r->location);
      read("expr", r->expr);
      break;
    case VALIDATE:
      read("location", r->location);
      read("schema", r->schema);
      break;
    case SCRIPT: {
      read("src", r->src);
      // The first child alone decides whether there is inline text, and the null test has to come
      // before its type is asked for.
      dom::Node first = node.getFirstChild();
      r->firstChildIsText = !first.isNull() && first.getNodeType() == dom::TEXT_NODE;
      if (r->firstChildIsText) r->text = first.getNodeValue();
      break;
    }
    case CANCEL:
      read("sendidexpr", r->sendidexpr);
      read("sendid", r->sendid);
      break;
    default: break;
  }
  if (r->kind == IF || r->kind == ELSEIF || r->kind == ELSE || r->kind == FOREACH ||
      r->kind == CONTAINER) {
    for (dom::Node c = node.getFirstChild(); !c.isNull(); c = c.getNextSibling())
      if (c.getNodeType() == dom::ELEMENT_NODE) r->children.push_back(readContent(c));
  }
  // For the children log, assign, elseif, log, else the branch is log and assign: the loop stops
  // at the first alternative, and what follows it never runs when the condition of the if holds.
  if (r->kind == IF) {
    for (const std::unique_ptr<ContentRecord>& child : r->children) {
      if (child->kind == ELSEIF || child->kind == ELSE) break;
      r->branch.push_back(child.get());
    }
  }
  return r;
}

// Called by runContent when a condition has failed, so an if whose condition has always held never
// pays for the two searches. The flag makes later failures reuse the records.
void readAlternatives(ContentRecord& r) {
  r.alternativesRead = true;
  for (const dom::Node& elseif : r.node.getElementsByTagName("elseif"))
    r.elseifs.push_back(readContent(elseif));
  dom::NodeList elses = r.node.getElementsByTagName("else");
  if (!elses.empty()) r.otherwise = readContent(elses[0]);
}

}  // namespace

// Deletes the records that executeContentIdx released into the vector; entries still null are
// harmless to delete. Forgetting the index as well makes the next run size the vector again before
// it looks up an element.
void Interpreter::clearContentRecords() {
  for (ContentRecord* record : _contentRecords) delete record;
  _contentRecords.clear();
  _contentIndex = nullptr;
}

// `element` is a position in the index's element list and is not checked here, so the caller must
// pass a valid one.
void Interpreter::executeContentIdx(int element) {
  const InterpreterIndex& idx = index();
  // Element numbers mean something only within one index. Without this step, number 7 of a new
  // index could run the record made for number 7 of the old one.
  if (_contentIndex != &idx) {
    clearContentRecords();
    _contentIndex = &idx;
    _contentRecords.assign(idx.elements.size(), nullptr);
  }
  if (_contentRecords[element] == nullptr)
    _contentRecords[element] = readContent(idx.elements[element].node).release();
  runContent(*_contentRecords[element]);
}

void Interpreter::executeContent(const dom::NodeList& content) {
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i].getNodeType() == dom::ELEMENT_NODE) executeContent(content[i]);
  }
}

// Null nodes and nodes that are not elements are ignored.
void Interpreter::executeContent(const dom::Node& content) {
  if (content.isNull() || content.getNodeType() != dom::ELEMENT_NODE) return;
  // Loads the pointer directly because index() would build a missing index, and content may run
  // before there is one.
  InterpreterIndex* idx = _index.load(std::memory_order_acquire);
  int element = idx != nullptr ? idx->find(content) : -1;
  if (element >= 0) {
    executeContentIdx(element);
    return;
  }
  // The temporary record lives until the end of this statement, so it outlasts the run and is
  // freed even when the run throws.
  runContent(*readContent(content));
}

// The handlers below only log, since the data model queues error.execution before it throws. They
// also keep the Event from leaving the element, so the content that follows a failed evaluation
// still runs.
void Interpreter::runContent(const ContentRecord& r) {
  switch (r.kind) {
    case RAISE: {
      if (!r.event.present) return;
      Event event;
      event.name = r.event.value;
      pushInternal(event);
      return;
    }

    case IF: {
      if (conditionHolds(r.tag, r.cond.present, r.cond.value)) {
        for (const ContentRecord* c : r.branch) runContent(*c);
        return;
      }
      if (!r.hasChildNodes) return;
      // Records are created as non-const objects, so filling one in late through the cast is well
      // defined. No lock is taken: a record must be run by one thread at a time.
      ContentRecord& alternatives = const_cast<ContentRecord&>(r);
      if (!alternatives.alternativesRead) readAlternatives(alternatives);
      // The first elseif whose condition holds ends the search, so the conditions after it are not
      // evaluated.
      for (const std::unique_ptr<ContentRecord>& elseif : r.elseifs) {
        if (conditionHolds(elseif->tag, elseif->cond.present, elseif->cond.value)) {
          for (const std::unique_ptr<ContentRecord>& c : elseif->children) runContent(*c);
          return;
        }
      }
      if (r.otherwise)
        for (const std::unique_ptr<ContentRecord>& c : r.otherwise->children) runContent(*c);
      return;
    }

    // An if runs the children of its elseif records, not the records themselves, so this is
    // reached for an elseif standing elsewhere, such as directly in a foreach.
    case ELSEIF:
      std::cerr << "Found single elsif to evaluate!" << std::endl;
      return;

    case ELSE:
      std::cerr << "Found single else to evaluate!" << std::endl;
      return;

    case FOREACH: {
      if (_dataModel == nullptr) return;
      if (!r.array.present || !r.item.present) {
        LOG(ERROR) << "Expected array and item attributes with foreach element!" << std::endl;
        return;
      }
      const std::string& array = r.array.value;
      const std::string& item = r.item.value;
      // An empty name stands for no index, so index="" acts like a missing attribute.
      const std::string index = r.index.present ? r.index.value : "";
      uint32_t length = 0;
      try {
        // Taken once, before the loop: a body that lengthens the array does not add iterations. It
        // also comes before the push, so a failure here leaves no context to pop.
        length = _dataModel->getLength(array);
      } catch (const Event& e) {
        LOG(ERROR) << "Syntax error in array attribute of foreach element:" << std::endl
                   << e << std::endl;
        return;
      }
      try {
        _dataModel->pushContext();
      } catch (const Event& e) {
        LOG(ERROR) << "Cannot push a context for foreach element:" << std::endl
                   << e << std::endl;
        return;
      }
      // From here on each way out, including the early returns inside the loop, pops the context.
      ContextGuard guard(_dataModel);
      // A loop that was running when the interpreter is deleted stops at its
      // next iteration; one run by the exit content after that runs whole.
      const bool runningAtStart = _running;
      for (uint32_t i = 0; i < length; ++i) {
        if (i > 0) {
          if (runningAtStart && !_running) return;
          // Between iterations, as between microsteps, a long loop lets
          // other threads that wait for the engine have it.
          if (_engineHeld) _dataModel->holdEngine();
        }
        try {
          // The data model receives an expression, not a value: for array "items" and i = 2 the
          // item is assigned "items[2]" and the index "2".
          _dataModel->assign(item, array + "[" + std::to_string(i) + "]");
          if (!index.empty()) _dataModel->assign(index, std::to_string(i));
        } catch (const Event& e) {
          // The item would keep a stale value: the remaining iterations are
          // not run.
          LOG(ERROR) << "Syntax error in item or index attribute of foreach element:"
                     << std::endl
                     << e << std::endl;
          return;
        }
        for (const std::unique_ptr<ContentRecord>& c : r.children) runContent(*c);
      }
      return;
    }

    case LOG_: {
      if (!r.expr.present) return;
      if (_dataModel == nullptr) {
        // Without a data model nothing can be evaluated, so the text of the expression itself is
        // printed.
        std::cout << r.expr.value << std::endl;
        return;
      }
      try {
        std::string value = _dataModel->evalAsString(r.expr.value);
        std::cout << value << std::endl;
      } catch (const Event& e) {
        LOG(ERROR) << "Syntax error in expr attribute of log element:" << std::endl
                   << e << std::endl;
      }
      return;
    }

    case ASSIGN: {
      if (_dataModel == nullptr || !r.location.present || !r.expr.present) return;
      try {
        _dataModel->assign(r.location.value, r.expr.value);
      } catch (const Event& e) {
        LOG(ERROR) << "Syntax error in attributes of assign element:" << std::endl
                   << e << std::endl;
      }
      return;
    }

    case VALIDATE: {
      if (_dataModel == nullptr) return;
      try {
        _dataModel->validate(r.location.value, r.schema.value);
      } catch (const Event& e) {
        LOG(ERROR) << "Syntax error in validate element:" << std::endl << e << std::endl;
      }
      return;
    }

    case SCRIPT: {
      if (_dataModel == nullptr) return;
      // A src attribute takes precedence over inline text, which is not run even when the source
      // cannot be read. The source is resolved at each run, whereas inline text comes from the
      // record.
      if (r.src.present) {
        const std::string& src = r.src.value;
        dom::ResolveResult read = dom::resolve(src);
        if (!read.ok) {
          LOG(ERROR) << "Cannot read script element source '" << src << "': " << read.error;
          return;
        }
        try {
          _dataModel->eval(read.bytes);
        } catch (const Event& e) {
          LOG(ERROR) << "Syntax error while executing script element from '" << src << "':"
                     << std::endl
                     << e << std::endl;
        }
        return;
      }
      if (!r.firstChildIsText) return;
      try {
        _dataModel->eval(r.text);
      } catch (const Event& e) {
        LOG(ERROR) << "Syntax error while executing script element" << std::endl
                   << e << std::endl;
      }
      return;
    }

    case SEND:
      send(r.node);
      return;

    case CANCEL: {
      std::string sendId;
      try {
        // The expression wins over the literal sendid when both are given, but without a data
        // model it is passed over and sendid is used if present.
        if (r.sendidexpr.present && _dataModel != nullptr) {
          sendId = _dataModel->evalAsString(r.sendidexpr.value);
        } else if (r.sendid.present) {
          sendId = r.sendid.value;
        } else {
          LOG(ERROR) << "Expected sendidexpr or sendid attribute in cancel element";
          return;
        }
      } catch (const Event& e) {
        LOG(ERROR) << "Syntax error while executing cancel element" << std::endl
                   << e << std::endl;
        return;
      }
      // Waits for a delivery of that send that is under way.
      EngineReleased released(*this);
      // The delivery waited for may itself need the engine, so waiting while holding it could
      // block both threads for good. The id is therefore evaluated before the release.
      _sendQueue->cancelEvent(sendId);
      return;
    }

    // Does nothing when met as content; falling through to the container case would run the
    // element's children.
    case INVOKE:
      return;

    case CONTAINER:
      for (const std::unique_ptr<ContentRecord>& c : r.children) runContent(*c);
      return;
  }
}

// Uses the first of expr, src and child nodes that is there and ignores the rest. With none of
// them, as in a data element that has only an id, nothing is assigned.
void Interpreter::initializeData(const dom::Node& data) {
  if (_dataModel == nullptr) {
    LOG(ERROR) << "Cannot initialize data when no datamodel is given!";
    return;
  }
  if (!data.hasAttribute("id")) return;
  std::string id = data.getAttribute("id");
  try {
    if (data.hasAttribute("expr")) {
      _dataModel->assign(id, data.getAttribute("expr"));
    } else if (data.hasAttribute("src")) {
      std::string src = data.getAttribute("src");
      dom::ResolveResult read = dom::resolve(src);
      if (!read.ok) {
        LOG(ERROR) << "Cannot read data element source '" << src << "': " << read.error;
        return;
      }
      // The bytes go through the same string overload as expr, so the data model treats them as an
      // expression; child nodes below use the Data overload instead.
      _dataModel->assign(id, read.bytes);
    } else if (data.hasChildNodes()) {
      _dataModel->assign(id, Data(data));
    }
  } catch (const Event& e) {
    LOG(ERROR) << "Syntax error in data element:" << std::endl << e << std::endl;
  }
}

}  // namespace tavrix
