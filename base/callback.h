// Caller-owned callbacks. The library invokes them through Run and never
// deletes them.
#ifndef BASE_CALLBACK_H_
#define BASE_CALLBACK_H_

namespace base {

// A callback taking two arguments and returning a result.
template <typename R, typename A1, typename A2>
class ResultCallback2 {
 public:
  virtual ~ResultCallback2() {}
  virtual R Run(A1 a1, A2 a2) = 0;
};

}  // namespace base

#endif  // BASE_CALLBACK_H_
