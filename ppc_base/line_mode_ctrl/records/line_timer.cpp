// The main step timer and the renew_gw timer of a record. The user id
// {u16 kind, line-mode id, 0} leads an expiry back to its record; only an
// expiry whose whole handle matches the running one counts, so the expiry
// of a replaced timer or of the other record changes nothing.
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"

#include "msg_types.h"

namespace {

constexpr uint32_t RENEW_GW_S = 4;

void start(tTimerId* timer, uint8_t* running, uint16_t kind, uint32_t ms)
{
    if (*running)
        stop_timer(timer);
    timer->user_id = uint32_t(kind) << 16 | uint32_t(line_mode_id_of(pLineMode)) << 8;
    start_timer_ms(timer, ms);
    *running = 1;
}

void stop(tTimerId* timer, uint8_t* running)
{
    if (!*running)
        return;
    stop_timer(timer);
    *running = 0;
}

bool is_expiry_of(const tTimerId& timer, uint8_t* running)
{
    if (msg_type(pLmcMsg) != MSG_TIMER_EXPIRED || msg_body_len(pLmcMsg) < TIMER_ID_LEN || !*running ||
        !same_timer_id(get_timer_id(msg_body(pLmcMsg)), timer))
        return false;
    *running = 0;
    return true;
}

} // namespace

void lmc_start_timer(uint16_t kind, uint32_t seconds)
{
    start(&pLineMode->timer, &pLineMode->timer_running, kind, seconds * 1000);
}

void lmc_stop_timer() { stop(&pLineMode->timer, &pLineMode->timer_running); }

bool lmc_is_main_timer_msg() { return is_expiry_of(pLineMode->timer, &pLineMode->timer_running); }

void lmc_start_renew_gw_timer()
{
    start(&pLineMode->renew_gw_timer, &pLineMode->renew_gw_timer_running, LMT_RENEW_GW, RENEW_GW_S * 1000);
}

void lmc_stop_renew_gw_timer() { stop(&pLineMode->renew_gw_timer, &pLineMode->renew_gw_timer_running); }

bool lmc_is_renew_gw_timer_msg() { return is_expiry_of(pLineMode->renew_gw_timer, &pLineMode->renew_gw_timer_running); }

void lmc_start_counter_timer(uint32_t ms)
{
    start(&pLineMode->counter_timer, &pLineMode->counter_timer_running, LMT_COUNTERS, ms);
}

void lmc_stop_counter_timer() { stop(&pLineMode->counter_timer, &pLineMode->counter_timer_running); }

bool lmc_is_counter_timer_msg() { return is_expiry_of(pLineMode->counter_timer, &pLineMode->counter_timer_running); }

void lmc_start_voip_timer(uint16_t kind, uint32_t seconds)
{
    start(&pLineMode->voip.timer, &pLineMode->voip.timer_running, kind, seconds * 1000);
}

void lmc_stop_voip_timer() { stop(&pLineMode->voip.timer, &pLineMode->voip.timer_running); }

bool lmc_is_voip_timer_msg() { return is_expiry_of(pLineMode->voip.timer, &pLineMode->voip.timer_running); }
