/* The built-in CJK fallback font: the bytes of Droid Sans Fallback, included at build time
   from the path CMake found (KX_DROID_FONT_PATH). Read-only data; fonts.cpp hands it to
   the engine without copying. */

	.section .rodata.kx_droid_sans_fallback, "a", @progbits
	.balign 16
	.globl kx_droid_sans_fallback_begin
	.type kx_droid_sans_fallback_begin, @object
kx_droid_sans_fallback_begin:
	.incbin KX_DROID_FONT_PATH
	.globl kx_droid_sans_fallback_end
kx_droid_sans_fallback_end:
	.size kx_droid_sans_fallback_begin, kx_droid_sans_fallback_end - kx_droid_sans_fallback_begin

	.section .note.GNU-stack, "", @progbits
