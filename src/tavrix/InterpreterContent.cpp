// Executable content (raise, if, foreach, log, assign, validate, script,
// send, cancel) and the initialisation of data elements.
#include <iostream>
#include <string>

#include <glog/logging.h>

#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterEngine.h"
#include "tavrix/InterpreterText.h"

namespace tavrix {

namespace {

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

bool isBranchSeparator(const dom::Node& node) {
  if (node.getNodeType() != dom::ELEMENT_NODE) return false;
  ContentKind kind = contentKind(node.getTagName());
  return kind == ELSEIF || kind == ELSE;
}

// Runs `pop` when the scope is left, also through an exception.
class ContextGuard {
 public:
  explicit ContextGuard(DataModel* dataModel) : _dataModel(dataModel) {}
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

void Interpreter::executeContent(const dom::NodeList& content) {
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i].getNodeType() == dom::ELEMENT_NODE) executeContent(content[i]);
  }
}

void Interpreter::executeContent(const dom::Node& content) {
  if (content.isNull() || content.getNodeType() != dom::ELEMENT_NODE) return;
  dom::Node node = content;

  switch (contentKind(node.getTagName())) {
    case RAISE: {
      if (!node.hasAttribute("event")) return;
      Event event;
      event.name = node.getAttribute("event");
      pushInternal(event);
      return;
    }

    case IF: {
      if (hasConditionMatch(node)) {
        for (dom::Node c = node.getFirstChild(); !c.isNull(); c = c.getNextSibling()) {
          if (c.getNodeType() != dom::ELEMENT_NODE) continue;
          if (isBranchSeparator(c)) break;
          executeContent(c);
        }
        return;
      }
      if (!node.hasChildNodes()) return;
      for (const dom::Node& elseif : node.getElementsByTagName("elseif")) {
        if (hasConditionMatch(elseif)) {
          executeContent(elseif.getChildNodes());
          return;
        }
      }
      dom::NodeList elses = node.getElementsByTagName("else");
      if (!elses.empty()) executeContent(elses[0].getChildNodes());
      return;
    }

    case ELSEIF:
      std::cerr << "Found single elsif to evaluate!" << std::endl;
      return;

    case ELSE:
      std::cerr << "Found single else to evaluate!" << std::endl;
      return;

    case FOREACH: {
      if (_dataModel == nullptr) return;
      if (!node.hasAttribute("array") || !node.hasAttribute("item")) {
        LOG(ERROR) << "Expected array and item attributes with foreach element!" << std::endl;
        return;
      }
      std::string array = node.getAttribute("array");
      std::string item = node.getAttribute("item");
      std::string index = node.hasAttribute("index") ? node.getAttribute("index") : "";
      uint32_t length = 0;
      try {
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
      ContextGuard guard(_dataModel);
      for (uint32_t i = 0; i < length; ++i) {
        try {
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
        if (node.hasChildNodes()) executeContent(node.getChildNodes());
      }
      return;
    }

    case LOG_: {
      if (!node.hasAttribute("expr")) return;
      std::string expr = node.getAttribute("expr");
      if (_dataModel == nullptr) {
        std::cout << expr << std::endl;
        return;
      }
      try {
        std::string value = _dataModel->evalAsString(expr);
        std::cout << value << std::endl;
      } catch (const Event& e) {
        LOG(ERROR) << "Syntax error in expr attribute of log element:" << std::endl
                   << e << std::endl;
      }
      return;
    }

    case ASSIGN: {
      if (_dataModel == nullptr || !node.hasAttribute("location") || !node.hasAttribute("expr"))
        return;
      try {
        _dataModel->assign(node.getAttribute("location"), node.getAttribute("expr"));
      } catch (const Event& e) {
        LOG(ERROR) << "Syntax error in attributes of assign element:" << std::endl
                   << e << std::endl;
      }
      return;
    }

    case VALIDATE: {
      if (_dataModel == nullptr) return;
      try {
        _dataModel->validate(node.getAttribute("location"), node.getAttribute("schema"));
      } catch (const Event& e) {
        LOG(ERROR) << "Syntax error in validate element:" << std::endl << e << std::endl;
      }
      return;
    }

    case SCRIPT: {
      if (_dataModel == nullptr) return;
      if (node.hasAttribute("src")) {
        std::string src = node.getAttribute("src");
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
      dom::Node first = node.getFirstChild();
      if (first.isNull() || first.getNodeType() != dom::TEXT_NODE) return;
      try {
        _dataModel->eval(first.getNodeValue());
      } catch (const Event& e) {
        LOG(ERROR) << "Syntax error while executing script element" << std::endl
                   << e << std::endl;
      }
      return;
    }

    case SEND:
      send(node);
      return;

    case CANCEL: {
      std::string sendId;
      try {
        if (node.hasAttribute("sendidexpr") && _dataModel != nullptr) {
          sendId = _dataModel->evalAsString(node.getAttribute("sendidexpr"));
        } else if (node.hasAttribute("sendid")) {
          sendId = node.getAttribute("sendid");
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
      _sendQueue->cancelEvent(sendId);
      return;
    }

    case INVOKE:
      return;

    case CONTAINER:
      if (node.hasChildNodes()) {
        for (const dom::Node& child : node.getChildNodes()) executeContent(child);
      }
      return;
  }
}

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
      _dataModel->assign(id, read.bytes);
    } else if (data.hasChildNodes()) {
      _dataModel->assign(id, Data(data));
    }
  } catch (const Event& e) {
    LOG(ERROR) << "Syntax error in data element:" << std::endl << e << std::endl;
  }
}

}  // namespace tavrix
