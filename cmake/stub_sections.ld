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
  }
}
INSERT BEFORE .data;
