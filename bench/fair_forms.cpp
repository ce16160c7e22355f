// The plain forms once more, with whole-pixel loads and stores and the field
// under the disc read from the backdrop, which holds it: the same formulas,
// no longer handicapped by byte access or by recomputing what is on hand.
#define REF_WHOLE_PIXELS 1
#define ref fair_ref
#define straight fair
#include "bench/straight_forms.cpp"
