// A row of items that wraps like text: an item goes on the current line when
// it fits, else it starts the next one. The separator before an item belongs
// to it, so it is dropped where the item starts a line; an item wider than
// the row has a line to itself, and its text is to wrap within it.
#pragma once

namespace velmora {

class WrapRow {
 public:
  // Where the next item goes.
  struct Place {
    bool same_line = false;  // beside the last item
    bool separator = false;  // a separator comes first, on the same line
    bool wrap = false;       // wider than the row: its text wraps
    bool operator==(const Place&) const = default;
  };

  // A row from `left` to `right`, `spacing` between neighbours.
  WrapRow(float left, float right, float spacing) : left_(left), right_(right), spacing_(spacing), x_(left) {}

  // The next item, `width` wide, preceded by a separator `separator_w` wide
  // (0: none) where it stays on the line.
  Place next(float width, float separator_w = 0) {
    const bool first = !started_;
    started_ = true;
    if (width > right_ - left_) {
      x_ = right_;  // nothing fits beside it
      return {false, false, true};
    }
    const float beside = separator_w > 0 ? spacing_ + separator_w + spacing_ + width : spacing_ + width;
    if (!first && x_ + beside <= right_) {
      x_ += beside;
      return {true, separator_w > 0, false};
    }
    x_ = left_ + width;
    return {false, false, false};
  }

 private:
  float left_;
  float right_;
  float spacing_;
  float x_;
  bool started_ = false;
};

}  // namespace velmora
