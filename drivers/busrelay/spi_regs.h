/* The Danube SSC's registers as busrelay uses them, and the board's pins
 * and interrupt lines of the SPI link. */
#ifndef SPI_REGS_H
#define SPI_REGS_H

/* On MIPS this is a KSEG1 address, uncached and needing no mapping, so readl and writel take it as
   it stands. */
#define SSC_BASE 0xBE100800UL
#define SSC_REG(off) (SSC_BASE + (off))

#define SPI_CLOCK SSC_REG(0x00)
#define SPI_ID SSC_REG(0x08)
#define SPI_CON SSC_REG(0x10)
#define SPI_STATE SSC_REG(0x14)
#define SPI_WHBSTATE SSC_REG(0x18)
#define SPI_TB SSC_REG(0x20)
#define SPI_RB SSC_REG(0x24)
#define SPI_RXFCON SSC_REG(0x30)
#define SPI_TXFCON SSC_REG(0x34)
#define SPI_FSTAT SSC_REG(0x38)
#define SPI_BRT SSC_REG(0x40)
#define SPI_SFCON SSC_REG(0x60)
#define SPI_GPOCON SSC_REG(0x70)
#define SPI_DMA_CONN SSC_REG(0xEC)
#define SPI_IRN_EN SSC_REG(0xF4)
#define SPI_IRN_CR SSC_REG(0xF8)

/* STATE flags */
#define STATE_EN 0x1
#define STATE_MS 0x2
#define STATE_SSEL 0x4
#define STATE_ME 0x80
#define STATE_TE 0x100
#define STATE_RE 0x200
#define STATE_AE 0x400
#define STATE_TUE 0x800
#define STATE_RUE 0x1000
#define STATE_BSY 0x2000

/* WHBSTATE */
#define WHB_CLR_EN 0x1
/* Setting and clearing the enable have bits of their own, so spi_init and spi_deinit write one of
   them without reading the register first. */
#define WHB_SET_EN 0x2
#define WHB_SLAVE 0x4
#define WHB_CLR_ALL_ERRORS 0xF50

/* Both FIFO levels sit in one word: 0x0503 means 3 received entries waiting and 5 still to send. */
#define FSTAT_RX_FILL(v) ((v)&0x3F)
#define FSTAT_TX_FILL(v) (((v) >> 8) & 0x3F)
#define ID_TX_DEPTH(v) (((v) >> 24) & 0x3F)
#define ID_RX_DEPTH(v) (((v) >> 16) & 0x3F)

#define SPI_IRQ_RXTX 110
#define SPI_IRQ_ERR 112

#define SPI_PIN_OWNER 2
#define SPI_PMU_MODULE 8
#define SPI_REQ_PORT 0
#define SPI_REQ_PIN 9

#endif
