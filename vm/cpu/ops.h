// The operation numbers the opcodes carry: the ALU group (00-3F and
// 80-83's ModRM reg) and the shift group (C0/C1/D0-D3's ModRM reg). The
// decoder leaves them in Instr::ext; the executors, the specialised forms
// and the JIT's lowering all read them by these names.
#pragma once

namespace qvm {

enum AluOp : unsigned { ADD, OR, ADC, SBB, AND, SUB, XOR, CMP };

enum ShiftOp : unsigned { ROL, ROR, RCL, RCR, SHL, SHR, SAL, SAR };

} // namespace qvm
