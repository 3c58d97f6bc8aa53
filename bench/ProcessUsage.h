#pragma once

/** What the running process has cost so far. One definition per system in bench/native/. */
struct ProcessUsage
{
    double cpuSeconds; // user and system time of all its threads
    long peakMemoryKb; // the most memory it has held resident
    long sleeps; // times one of its threads gave up the processor to wait; -1 where the system does not count them

    static ProcessUsage now();
};
