// Prints a document or a DOM subtree on standard output, one node per line.
#include <iostream>
#include <string>

#include "tavrix/Interpreter.h"

namespace tavrix {

namespace {

// Prints a tree depth first: dump() starts at the document with level 0, and dump(node, lvl)
// writes the node's type label and names, its value and its attributes before it calls itself for
// the children one level deeper. typeLabel supplies the label, which is empty for an unknown type.
// Nothing in the document is changed.
const char* typeLabel(int type) {
  switch (type) {
    case dom::ELEMENT_NODE: return "ELEMENT_NODE: ";
    case dom::ATTRIBUTE_NODE: return "ATTRIBUTE_NODE: ";
    case dom::TEXT_NODE: return "TEXT_NODE: ";
    case dom::CDATA_SECTION_NODE: return "CDATA_SECTION_NODE: ";
    case dom::ENTITY_REFERENCE_NODE: return "ENTITY_REFERENCE_NODE: ";
    case dom::ENTITY_NODE: return "ENTITY_NODE: ";
    case dom::PROCESSING_INSTRUCTION_NODE: return "PROCESSING_INSTRUCTION_NODE: ";
    case dom::COMMENT_NODE: return "COMMENT_NODE: ";
    case dom::DOCUMENT_NODE: return "DOCUMENT_NODE: ";
    case dom::DOCUMENT_TYPE_NODE: return "DOCUMENT_TYPE_NODE: ";
    case dom::DOCUMENT_FRAGMENT_NODE: return "DOCUMENT_FRAGMENT_NODE: ";
    case dom::NOTATION_NODE: return "NOTATION_NODE: ";
    case dom::MAX_TYPE: return "MAX_TYPE: ";
    default: return "";
  }
}

}  // namespace

void Interpreter::dump() {
  if (_doc.isNull()) return;
  dump(_doc, 0);
}

// A negative level prints without indentation.
void Interpreter::dump(const dom::Node& node, int lvl) {
  if (node.isNull()) return;
  std::string indent;
  // Three spaces for each level, so level 2 gives six. Starting at -1 leaves the node and its
  // children unindented, and the grandchildren get three.
  for (int i = 0; i < lvl; ++i) indent += "   ";
  std::ostream& out = std::cout;

  out << indent << typeLabel(node.getNodeType()) << node.getNamespaceURI() << " "
      << node.getNodeName() << std::endl;

  std::string value = node.getNodeValue();
  // Skips values that are empty or hold just spaces, tabs and newlines, such as the text nodes
  // between indented elements.
  if (value.find_first_not_of(" \t\n") != std::string::npos)
    out << indent << "Value: '" << value << "'" << std::endl;

  if (node.hasAttributes()) {
    for (const dom::Node& attr : node.getAttributes()) {
      out << indent << "   " << attr.getLocalName() << " = " << attr.getNodeValue() << " ("
          << std::endl;
      out << indent << "     namespace: " << attr.getNamespaceURI() << std::endl;
      out << indent << "     nodeName: " << attr.getNodeName() << std::endl;
      out << indent << "     prefix: " << attr.getPrefix() << std::endl;
      out << indent << "   )" << std::endl;
    }
  }

  // The recursion goes as deep as the tree is nested.
  for (dom::Node child = node.getFirstChild(); !child.isNull(); child = child.getNextSibling())
    dump(child, lvl + 1);
}

}  // namespace tavrix
