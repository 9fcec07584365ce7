/*
 * Keeps one process-wide solver table without a lock; install before threads read.
 */
#include "zov/preset_sound.h"

namespace zov {
namespace {

PresetSound installed;

}  // namespace

void install_preset_sound(const PresetSound& sound) { installed = sound; }

const PresetSound& preset_sound() { return installed; }

}  // namespace zov
