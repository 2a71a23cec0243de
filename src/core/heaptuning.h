#pragma once
// The allocator's settings for a program that polls: called once at start, before the
// application object exists.
//
// Every reply passes through buffers of a few ten KiB (QSerialPort reserves 32 KiB per read
// notification and frees it once the reply is taken). With glibc's defaults the free space
// at the top of the heap then crosses the trim threshold on nearly every poll tick, so the
// heap is given back to the system and taken again, each a system call and page faults:
// about 40 times a second at a 50 ms poll, several per cent of the tool's time. A fixed trim
// threshold of a few MiB keeps that space (the memory stays flat, it is merely not returned)
// and stops glibc's dynamic thresholds from lowering it again.
void keepHeapWarm();
