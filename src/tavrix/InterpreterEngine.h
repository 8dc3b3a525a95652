// Scopes in which the loop thread holds its data model's engine across many
// calls (one macrostep), or gives it up for a moment in between.
//
// Holding the engine for a whole macrostep saves taking it for every single
// evaluation. The loop must never wait for another thread that may need the
// engine while it holds it (deleting a nested interpreter joins a thread that
// evaluates scripts; a send queue may be delivering), so those places are
// wrapped in EngineReleased. Neither scope is ever entered under _mutex.
#pragma once

#include "tavrix/Interpreter.h"

namespace tavrix {

class Interpreter::EngineHeld {
 public:
  explicit EngineHeld(Interpreter& interpreter) : _interpreter(interpreter) {
    if (_interpreter._dataModel == nullptr || _interpreter._engineHeld) return;
    _interpreter._dataModel->holdEngine();
    _interpreter._engineHeld = true;
    _owner = true;
  }
  // Between two steps of the macrostep: lets other threads that wait for the
  // engine have it (an endless macrostep must not shut them out).
  void renew() {
    if (_owner && _interpreter._engineHeld) _interpreter._dataModel->holdEngine();
  }
  ~EngineHeld() {
    if (!_owner || !_interpreter._engineHeld) return;
    _interpreter._engineHeld = false;
    _interpreter._dataModel->releaseEngine();
  }
  EngineHeld(const EngineHeld&) = delete;
  EngineHeld& operator=(const EngineHeld&) = delete;

 private:
  Interpreter& _interpreter;
  bool _owner = false;
};

class Interpreter::EngineReleased {
 public:
  explicit EngineReleased(Interpreter& interpreter) : _interpreter(interpreter) {
    if (!_interpreter._engineHeld) return;
    _interpreter._engineHeld = false;
    _interpreter._dataModel->releaseEngine();
    _released = true;
  }
  ~EngineReleased() {
    if (!_released) return;
    _interpreter._dataModel->holdEngine();
    _interpreter._engineHeld = true;
  }
  EngineReleased(const EngineReleased&) = delete;
  EngineReleased& operator=(const EngineReleased&) = delete;

 private:
  Interpreter& _interpreter;
  bool _released = false;
};

}  // namespace tavrix
