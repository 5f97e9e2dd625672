/*
 * Chooses the mix rate in three steps, testing for an empty list before indexing it.
 */
#include "audio/fix_output_rate_calculator.h"

int FixOutputRateCalculator::CalculateOutputRateFromRange(rtc::ArrayView<const int> preferred_sample_rates)
{
    if (m_rate != 0)
        return m_rate;
    if (preferred_sample_rates.empty())
        return kFallbackRate;
    return preferred_sample_rates[0];
}
