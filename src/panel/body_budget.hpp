#pragma once

#include <cstddef>
#include <mutex>

namespace pelmora::panel {

// The bytes that the bodies of all requests in flight may hold together. Each request takes
// its share before its body is read and gives it back when it has been answered.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t total) : left_(total) {}

  class Share {
   public:
    Share() = default;
    Share(BodyBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        giveBack();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
      }
      return *this;
    }
    ~Share() { giveBack(); }

   private:
    void giveBack() {
      if (budget_) budget_->giveBack(bytes_);
      budget_ = nullptr;
    }
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // A share of the given size, or false when that much is not left.
  bool take(std::size_t bytes, Share& share) {
    {
      std::lock_guard lock(mutex_);
      if (bytes > left_) return false;
      left_ -= bytes;
    }
    share = Share(this, bytes);
    return true;
  }

 private:
  void giveBack(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    left_ += bytes;
  }

  std::mutex mutex_;
  std::size_t left_;
};

}  // namespace pelmora::panel
