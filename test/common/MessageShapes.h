// Records of every shape the message form distinguishes, made from one text,
// for tests of its writer and reader.
#pragma once

#include <string>

#include "tavrix/Message.h"

namespace tavrix {
namespace test {

// The printable ASCII characters, in order.
inline std::string printableAscii() {
  std::string printable;
  for (char c = 0x20; c < 0x7f; c++) printable.push_back(c);
  return printable;
}

const int kMessageShapes = 4;

// A send request whose name, origin and send id are made from `text`, with
// a payload of the given shape: none, one member named and valued after the
// text, one empty member, or an array beside two members.
inline SendRequest sendRequestOfShape(const std::string& text, int shape) {
  SendRequest send;
  send.name = text;
  send.origin = "http://me/" + text;
  send.sendid = text + "-id";
  if (shape == 1) send.compound[text.empty() ? "k" : text] = Data(text + "v", Data::VERBATIM);
  if (shape == 2) send.compound["empty"] = Data();
  if (shape == 3) {
    send.array.push_back(Data("x", Data::VERBATIM));
    send.compound["a"] = Data("1", Data::VERBATIM);
    send.compound["b"] = Data(text, Data::VERBATIM);
  }
  return send;
}

// The invoke request of the same fields, its invoke id the text.
inline InvokeRequest invokeRequestOf(const SendRequest& send, const std::string& text) {
  InvokeRequest invoke;
  static_cast<Event&>(invoke) = send;
  invoke.invokeid = text;
  return invoke;
}

}  // namespace test
}  // namespace tavrix
