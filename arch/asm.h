// Opening and closing of an assembly routine: symbol, type, frame marks and
// size, the same for every routine.
#ifndef CORVANE_ARCH_ASM_H
#define CORVANE_ARCH_ASM_H

#ifdef __ASSEMBLER__

// A global routine, word aligned, in the current section.
#define FUNCTION(name) \
        .align  2;     \
        .globl  name;  \
        .type   name, @function; \
        .ent    name;  \
name:

// The same, seen only inside its own file.
#define LOCAL_FUNCTION(name) \
        .align  2;     \
        .type   name, @function; \
        .ent    name;  \
name:

#define END(name) \
        .end    name; \
        .size   name, . - name

#endif

#endif
