#pragma once
// The enumerations a command request names and input synthesis acts on. Kept apart from
// input.hpp so that the request decoder can use them without the input operations.

namespace bc {

enum class MouseButton { left, right, middle };

// `up` turns the wheel toward the user and `down` away from the user.
enum class ScrollDirection { up, down };

enum class MediaAction { play_pause, next, previous, mute, volume_up, volume_down };

}  // namespace bc
