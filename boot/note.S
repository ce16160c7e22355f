/*
 * PVH entry note. A PVH loader (QEMU's -kernel, Xen, cloud-hypervisor) scans
 * the PT_NOTE program headers for a note owned by "Xen" of type 18
 * (XEN_ELFNOTE_PHYS32_ENTRY) and enters the image at the 32-bit physical
 * address in its descriptor. The note must be 4-byte aligned and alone in its
 * PT_NOTE: loaders walk the notes with 4-byte padding, so a neighbour with
 * 8-byte alignment shifts every field and they read a wrong entry.
 */
    .section .note.Xen, "", @note
    .p2align 2
    .long 4                 /* name size: "Xen" and its zero */
    .long 4                 /* descriptor size */
    .long 18                /* XEN_ELFNOTE_PHYS32_ENTRY */
    .asciz "Xen"
    .long pvh_start         /* physical entry, identity linked */

    .section .note.GNU-stack, "", @progbits
