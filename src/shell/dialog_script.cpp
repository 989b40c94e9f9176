/*
 * Answers each dialog that opens with the next queued step and keeps mismatches as text for
 * problems(). A mismatch does not stop the run: the step is played even on an unexpected dialog,
 * and a dialog with no step, or left open by it, is closed with result 0 so its opener gets an
 * answer.
 */
#include "shell/dialog_script.h"

#include <utility>

namespace shell {

ScriptedDialogs& ScriptedDialogs::then(int32_t resource, Step step) {
  steps_.push_back(Entry{resource, std::move(step)});
  return *this;
}

ScriptedDialogs& ScriptedDialogs::clicks(int32_t resource, std::vector<int32_t> ids) {
  return then(resource, [ids = std::move(ids)](Dialog& d) {
    for (int32_t id : ids) ClickControl(d, id);
  });
}

ModalRunner ScriptedDialogs::runner() {
  return [this](Dialog& dialog) { return run(dialog); };
}

int32_t ScriptedDialogs::run(Dialog& dialog) {
  opened_.push_back(dialog.resource);
  InitDialog(dialog);
  if (steps_.empty()) {
    problems_.push_back("dialog " + std::to_string(dialog.resource) + " opened with no step left");
    dialog.close(0);
    return 0;
  }
  // Taken off the queue before it runs, because the step may open a nested dialog, whose own run()
  // takes the new front.
  Entry entry = std::move(steps_.front());
  steps_.pop_front();
  if (entry.resource != dialog.resource) {
    problems_.push_back("expected dialog " + std::to_string(entry.resource) + ", opened " +
                        std::to_string(dialog.resource));
  }
  entry.step(dialog);
  if (!dialog.closed) {
    problems_.push_back("dialog " + std::to_string(dialog.resource) + " left open");
    dialog.close(0);
  }
  return dialog.result;
}

std::vector<std::string> ScriptedDialogs::problems() const {
  std::vector<std::string> all = problems_;
  for (const Entry& e : steps_) {
    all.push_back("step for dialog " + std::to_string(e.resource) + " never used");
  }
  return all;
}

}  // namespace shell
