// Clean-ups that run when the host program's AtExitManager goes away.
//
// The host creates one AtExitManager, normally first thing in main(), before
// any singleton is asked for; its destructor runs the registered callbacks in
// reverse order of registration. A scope that wants its own clean-ups (a
// test, say) may stack a shadow manager on top: callbacks registered while it
// is on top run when it is destroyed, and the outer manager becomes the top
// again.
//
//   int main(int argc, char** argv) {
//     base::AtExitManager at_exit;
//     ...
//   }
//
// Thread safety: RegisterCallback and ProcessCallbacksNow may be called from
// any thread. Callbacks run with the manager's lock held, so a callback must
// not register callbacks or call ProcessCallbacksNow. Managers themselves are
// created and destroyed by one thread.
#ifndef BASE_AT_EXIT_H_
#define BASE_AT_EXIT_H_

#include <stack>

#include "base/mutex.h"

namespace base {

class AtExitManager {
 public:
  typedef void (*AtExitCallbackType)(void*);

  // The outermost manager. Creating one while another exists is a fatal
  // check failure.
  AtExitManager();
  // With |shadow| true, a manager stacked on the current one; with |shadow|
  // false the same as the default constructor.
  explicit AtExitManager(bool shadow);
  // Runs the callbacks registered with this manager, then hands the top
  // position back to the manager it shadowed (if any). Must be the top
  // manager.
  ~AtExitManager();

  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;

  // Adds |func|(|param|) to the top manager's clean-ups. Without a manager
  // this is a fatal check failure and nothing is registered. |func| must not
  // be null.
  static void RegisterCallback(AtExitCallbackType func, void* param);

  // Runs and removes the top manager's callbacks now, last registered first.
  static void ProcessCallbacksNow();

 private:
  struct CallbackAndParam {
    CallbackAndParam(AtExitCallbackType func, void* param)
        : func_(func), param_(param) {}
    AtExitCallbackType func_;
    void* param_;
  };

  Mutex mu_;
  std::stack<CallbackAndParam> stack_;
  AtExitManager* next_manager_;
};

}  // namespace base

#endif  // BASE_AT_EXIT_H_
