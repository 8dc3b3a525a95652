// Structural checks of the loaded document, reported through the log.
#include <initializer_list>

#include <glog/logging.h>

#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterText.h"

namespace tavrix {

namespace {

// Logs one line for every element child of `element` whose tag is none of
// `allowed` (compared without regard to case); returns whether all passed.
bool checkChildren(const dom::Node& element, std::initializer_list<const char*> allowed,
                   const char* kind) {
  // An element without element children passes, whatever the list holds.
  bool passed = true;
  for (const dom::Node& child : element.getChildElements()) {
    std::string tag = child.getTagName();
    bool known = false;
    for (const char* name : allowed) known = known || iequalsAscii(tag, name);
    if (!known) {
      LOG(ERROR) << kind << " element has unspecified child " << tag;
      passed = false;
    }
  }
  return passed;
}

}  // namespace

// True when every check passed.
bool Interpreter::validate() {
  if (_doc.isNull()) {
    LOG(ERROR) << "Document " << _baseURI.as_string() << " was not parsed successfully";
    return false;
  }
  // From here on nothing returns early: a failed check only clears this flag, so a single run logs
  // the faults of all the checks.
  bool passed = true;
  // Finds elements at any depth. With a _nsPrefix of "sc:", say, all("state") evaluates
  // "//sc:state".
  auto all = [this](const char* name) { return _xpath.evaluate("//" + _nsPrefix + name, _doc); };

  // Looks at the direct children of the root only, so a script nested deeper does not trigger this
  // error.
  if (!_scxml.isNull() && !_scxml.hasAttribute("datamodel")) {
    bool hasScript = false;
    for (const dom::Node& child : _scxml.getChildElements())
      hasScript = hasScript || iequalsAscii(child.getTagName(), "script");
    if (hasScript) {
      LOG(ERROR) << "Script elements used, but no datamodel specified";
      passed = false;
    }
  }

  dom::NodeSet scxmlElems = all("scxml");
  // The query also finds scxml elements nested inside the root; the loop below still checks each
  // of them.
  if (scxmlElems.size() > 1) {
    LOG(ERROR) << "More than one scxml element found";
    passed = false;
  }
  for (const dom::Node& scxml : scxmlElems) {
    if (!scxml.hasAttribute("xmlns")) {
      LOG(ERROR) << "scxml element has no xmlns attribute";
      passed = false;
    }
    if (!scxml.hasAttribute("version")) {
      LOG(ERROR) << "scxml element has no version attribute";
      passed = false;
    }
    // The &= evaluates its right side even when `passed` is already false. With `passed = passed
    // && checkChildren(...)` the elements after the first fault would go unchecked and unlogged.
    passed &= checkChildren(scxml, {"state", "parallel", "final", "datamodel", "script"},
                            "scxml");
  }
  for (const dom::Node& state : all("state")) {
    passed &= checkChildren(state,
                            {"onentry", "onexit", "transition", "initial", "state", "parallel",
                             "final", "history", "datamodel", "invoke"},
                            "state");
  }
  // Unlike a state, a parallel may have neither initial nor final as a child.
  for (const dom::Node& parallel : all("parallel")) {
    passed &= checkChildren(parallel,
                            {"onentry", "onexit", "transition", "state", "parallel", "history",
                             "datamodel", "invoke"},
                            "parallel");
  }
  for (const dom::Node& transition : all("transition")) {
    // Only presence counts here: an empty event attribute satisfies the rule.
    if (transition.hasAttribute("cond") && !transition.hasAttribute("event")) {
      LOG(ERROR) << "transition element with cond attribute but without event attribute "
                    "not allowed";
      passed = false;
    }
  }
  // The list limits which children may appear, not how many: an initial with no transition, or
  // with several, passes. The same holds for history below.
  for (const dom::Node& initial : all("initial"))
    passed &= checkChildren(initial, {"transition"}, "initial");
  for (const dom::Node& final : all("final"))
    passed &= checkChildren(final, {"onentry", "onexit", "donedata"}, "final");
  for (const dom::Node& history : all("history"))
    passed &= checkChildren(history, {"transition"}, "history");
  for (const dom::Node& datamodel : all("datamodel"))
    passed &= checkChildren(datamodel, {"data"}, "datamodel");
  for (const dom::Node& data : all("data")) {
    // Only the presence of the attribute is tested; ids are not compared with one another.
    if (!data.hasAttribute("id")) {
      LOG(ERROR) << "data element has no id attribute";
      passed = false;
    }
  }
  return passed;
}

}  // namespace tavrix
