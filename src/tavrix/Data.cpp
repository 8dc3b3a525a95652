// Builds a Data tree from a DOM node: attributes and named children become
// compound members, repeated keys become arrays, a leaf keeps its node value.
#include <list>
#include <map>
#include <string>
#include <utility>

#include "tavrix/Assert.h"
#include "tavrix/Message.h"

namespace tavrix {

namespace {

// The compound key of a child node; empty for nodes that carry no name of
// their own (text, CDATA, comments, processing instructions, ...).
std::string childKey(const dom::Node& child) {
  switch (child.getNodeType()) {
    case dom::ELEMENT_NODE:
      return child.getTagName();
    case dom::ATTRIBUTE_NODE:
      return child.getNodeName();
    default:
      return std::string();
  }
}

}  // namespace

Data::Data(const dom::Node& node) : type(VERBATIM) {
  // Members met more than once, beyond their first occurrence (which stays in
  // `compound` until the end).
  std::map<std::string, std::list<Data>> repeated;

  if (node.hasAttributes()) {
    for (const dom::Node& attr : node.getAttributes()) {
      TAVRIX_ASSERT(attr.getNodeType() == dom::ATTRIBUTE_NODE);
      compound[attr.getLocalName()] = Data(attr.getNodeValue(), VERBATIM);
    }
  }

  if (node.hasChildNodes()) {
    for (const dom::Node& child : node.getChildNodes()) {
      std::string key = childKey(child);
      if (key.empty()) continue;
      auto found = compound.find(key);
      if (found != compound.end()) {
        repeated[key].push_back(Data(child));
      } else {
        compound.emplace(std::move(key), Data(child));
      }
    }
  } else {
    atom = node.getNodeValue();
    type = VERBATIM;
  }

  // Each repeated key becomes one array: its first occurrence, then the rest
  // in document order.
  for (auto& entry : repeated) {
    auto found = compound.find(entry.first);
    TAVRIX_ASSERT(found != compound.end());
    std::list<Data>& elements = entry.second;
    elements.push_front(std::move(found->second));
    Data array;
    array.array = std::move(elements);
    found->second = std::move(array);
  }
}

}  // namespace tavrix
