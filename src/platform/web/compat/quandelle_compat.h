// Included before every source of the browser build: what this emcc's C++
// library lacks of C++20 and the code uses. Each part is a no-op where the
// library has it.
#pragma once

#include <atomic>
#include <memory>

#if !defined(__cpp_lib_atomic_shared_ptr)
namespace std {

// std::atomic<std::shared_ptr<T>> over a spin lock: the operations the code
// uses (load, store, the compare-exchanges). Constant-initialised, so an
// object holding one can be constinit.
template <class T>
struct atomic<shared_ptr<T>> {
  constexpr atomic() noexcept = default;
  atomic(const atomic&) = delete;
  atomic& operator=(const atomic&) = delete;

  shared_ptr<T> load(memory_order = memory_order_seq_cst) const {
    Guard g(lock_);
    return value_;
  }
  void store(shared_ptr<T> desired, memory_order = memory_order_seq_cst) {
    Guard g(lock_);
    value_.swap(desired);
  }
  bool compare_exchange_strong(shared_ptr<T>& expected, shared_ptr<T> desired, memory_order = memory_order_seq_cst,
                               memory_order = memory_order_seq_cst) {
    Guard g(lock_);
    if (value_ == expected) {
      value_.swap(desired);
      return true;
    }
    expected = value_;
    return false;
  }
  bool compare_exchange_weak(shared_ptr<T>& expected, shared_ptr<T> desired, memory_order s = memory_order_seq_cst,
                             memory_order f = memory_order_seq_cst) {
    return compare_exchange_strong(expected, std::move(desired), s, f);
  }

 private:
  struct Guard {
    explicit Guard(atomic_flag& f) : flag(f) {
      while (flag.test_and_set(memory_order_acquire)) {
      }
    }
    ~Guard() { flag.clear(memory_order_release); }
    atomic_flag& flag;
  };
  mutable atomic_flag lock_ = ATOMIC_FLAG_INIT;
  shared_ptr<T> value_;
};

}  // namespace std
#endif
