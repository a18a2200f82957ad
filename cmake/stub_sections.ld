/* SPDX-License-Identifier: Zlib */
/* Added to the linker's default script for sfxstub.exe (INSERT): the stub
   throws no exceptions and registers no unwind tables (crtbegin.o does so
   only when libgcc_s_dw2-1.dll is loaded), so the unwind tables that zlib and
   the MinGW runtime bring along are dropped; crtbegin's and crtend's own
   entries, which crtbegin.o refers to, move into .rdata, so that the image
   has no .eh_frame section at all. */
SECTIONS
{
  /DISCARD/ : { EXCLUDE_FILE(*crtbegin.o *crtend.o) *(.eh_frame*) }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata)
    *(SORT(.rdata$*))
    KEEP(*crtbegin.o(.eh_frame*))
    KEEP(*crtend.o(.eh_frame*))
    ___crt_xc_start__ = . ;
    KEEP (*(SORT(.CRT$XC*)))
    ___crt_xc_end__ = . ;
    ___crt_xi_start__ = . ;
    KEEP (*(SORT(.CRT$XI*)))
    ___crt_xi_end__ = . ;
    ___crt_xl_start__ = . ;
    KEEP (*(SORT(.CRT$XL*)))
    ___crt_xp_start__ = . ;
    KEEP (*(SORT(.CRT$XP*)))
    ___crt_xp_end__ = . ;
    ___crt_xt_start__ = . ;
    KEEP (*(SORT(.CRT$XT*)))
    ___crt_xt_end__ = . ;
    KEEP (*(SORT(.CRT$XD*)))
  }
}
INSERT BEFORE .data;
