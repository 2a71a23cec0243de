#pragma once
// The allocator's settings for the window's program. glibc only; elsewhere these do nothing.

// The settings for a program that polls: called once at start, before the application object
// exists (or by endStartupHeap).
//
// Every reply passes through buffers of a few ten KiB (QSerialPort reserves 32 KiB per read
// notification and frees it once the reply is taken). With glibc's defaults the free space
// at the top of the heap then crosses the trim threshold on nearly every poll tick, so the
// heap is given back to the system and taken again, each a system call and page faults:
// about 40 times a second at a 50 ms poll, several per cent of the tool's time. A fixed trim
// threshold of a few MiB keeps that space (the memory stays flat, it is merely not returned)
// and stops glibc's dynamic thresholds from lowering it again.
void keepHeapWarm();

// The start-up's own memory (the window's widgets, the fonts' tables, the first paint's
// buffers: about 12 MiB) from one stretch of heap taken at once and advised for 2 MiB pages
// (transparent huge pages). Otherwise each 4 KiB page costs a page fault on first touch, about
// 9 µs on a virtual machine: some 1,600 of them, a sixth of the time to the first paint.
// Large blocks come from that stretch as well, instead of mappings of their own.
// Call once, first thing in main(); then endStartupHeap once the window is painted.
void beginStartupHeap();

// Back to keepHeapWarm's settings; the part of the stretch left unused is given back at the
// next free.
void endStartupHeap();
