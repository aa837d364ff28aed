// Allocations that a test can make fail. A test binary that links failing_allocations.cc has its
// global allocation functions replaced with counting ones that can be armed to fail (throw
// std::bad_alloc, or give null for the nothrow forms) at the n-th allocation from then on.
// Arming and disarming may be called from any thread; every allocation of the process counts.

#ifndef WORDCOUNT_TESTS_FAILING_ALLOCATIONS_H_
#define WORDCOUNT_TESTS_FAILING_ALLOCATIONS_H_

namespace failing_allocations {

// Makes the n-th allocation from now on fail (n = 0 is the next one).
void Arm(long long n);

// Allocations succeed again; returns whether the armed one was reached.
bool Disarm();

}  // namespace failing_allocations

#endif  // WORDCOUNT_TESTS_FAILING_ALLOCATIONS_H_
