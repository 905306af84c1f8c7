// Korvex_Annotation: base of the layer's annotation objects.
#pragma once

#include "Korvex_Types.h"
#include "kx.h"

class Korvex_Annotation {
 public:
  Korvex_Annotation() = default;
  virtual ~Korvex_Annotation() = default;
  Korvex_Annotation(const Korvex_Annotation &) = delete;
  Korvex_Annotation &operator=(const Korvex_Annotation &) = delete;
};
